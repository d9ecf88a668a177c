#include "vault/curl_functions.h"

#include <dlfcn.h>

namespace quillory::vault {
namespace {

struct Loaded {
  CurlFunctions functions{};
  std::string error;  // empty when every function was found
};

template <class Function>
bool find(void* library, const char* name, Function& out, std::string& error) {
  out = reinterpret_cast<Function>(dlsym(library, name));
  if (out == nullptr) error = std::string("libcurl lacks ") + name;
  return out != nullptr;
}

Loaded load() {
  Loaded loaded;
  // Never closed: the functions stay valid for the life of the process.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    loaded.error = why != nullptr ? why : "libcurl.so.4 cannot be loaded";
    return loaded;
  }
  CurlFunctions& f = loaded.functions;
  std::string& e = loaded.error;
  const bool all = find(library, "curl_global_init", f.global_init, e) &&
                   find(library, "curl_easy_init", f.easy_init, e) &&
                   find(library, "curl_easy_cleanup", f.easy_cleanup, e) &&
                   find(library, "curl_easy_setopt", f.easy_setopt, e) &&
                   find(library, "curl_easy_perform", f.easy_perform, e) &&
                   find(library, "curl_easy_getinfo", f.easy_getinfo, e) &&
                   find(library, "curl_easy_strerror", f.easy_strerror, e);
  if (all && f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) e = "curl_global_init failed";
  return loaded;
}

}  // namespace

const CurlFunctions* curl_functions(std::string& error) {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) {
    error = loaded.error;
    return nullptr;
  }
  return &loaded.functions;
}

}  // namespace quillory::vault
