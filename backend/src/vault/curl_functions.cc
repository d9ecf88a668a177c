/*
 * Fills a table of libcurl entry points at run time and initialises the library once, before any
 * caller can see the table.
 */
#include "vault/curl_functions.h"

#include "platform/shared_library.h"

namespace quillory::vault {
namespace {

// Expects `e` to arrive empty, because success is judged by it still being empty at the end.
bool find(void* library, CurlFunctions& f, std::string& e) {
  using platform::find_function;
  // The && chain stops at the first missing function, so `e` describes that one.
  const bool all = find_function(library, "curl_global_init", f.global_init, e) &&
                   find_function(library, "curl_easy_init", f.easy_init, e) &&
                   find_function(library, "curl_easy_cleanup", f.easy_cleanup, e) &&
                   find_function(library, "curl_easy_setopt", f.easy_setopt, e) &&
                   find_function(library, "curl_easy_perform", f.easy_perform, e) &&
                   find_function(library, "curl_easy_getinfo", f.easy_getinfo, e) &&
                   find_function(library, "curl_easy_strerror", f.easy_strerror, e);
  if (!all) {
    e = "libcurl: " + e;
  } else if (f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    e = "curl_global_init failed";
  }
  return e.empty();
}

}  // namespace

const CurlFunctions* curl_functions(std::string& error) {
  // A static local is initialised once even with concurrent callers, so a failed load is
  // remembered and not retried.
  static const auto loaded = platform::load_functions<CurlFunctions>("libcurl.so.4", find);
  if (!loaded.error.empty()) {
    error = loaded.error;
    return nullptr;
  }
  return &loaded.functions;
}

}  // namespace quillory::vault
