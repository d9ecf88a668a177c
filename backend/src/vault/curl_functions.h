// The few libcurl functions that fetching images calls, loaded from the library on
// first use. Most runs of the command tool never fetch anything, and linking libcurl
// would load its whole network stack (some two dozen libraries, most of a start-up's
// time) into every one of them.
//
// Thread rule: curl_functions() may be called from any thread; the table it answers
// never changes.
#pragma once

#include <curl/curl.h>

#include <string>

namespace quillory::vault {

struct CurlFunctions {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* curl);
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
};

// The functions, with curl_global_init already called; nullptr when the library or
// one of them cannot be loaded, `error` then says why.
const CurlFunctions* curl_functions(std::string& error);

}  // namespace quillory::vault
