// Shared libraries opened on first use, so that a program that never needs one (the
// command tool answering without a window) does not load it, and the libraries it
// pulls in, at every start.
//
// Thread rule: open_library and find_function may be called from any thread; callers
// keep what they find in a function-local static.
#pragma once

#include <dlfcn.h>
#include <fmt/format.h>

#include <string>

namespace quillory::platform {

// The library `name` (a soname such as "libgio-2.0.so.0"), never closed: what is
// found in it stays valid for the life of the process. Null with `error` set when it
// cannot be loaded.
inline void* open_library(const char* name, std::string& error) {
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : fmt::format("{} cannot be loaded", name);
  }
  return library;
}

// Sets `out` to the function `name` of `library`; false with `error` naming what the
// library lacks when it has no such function.
template <class Function>
bool find_function(void* library, const char* name, Function& out, std::string& error) {
  out = reinterpret_cast<Function>(dlsym(library, name));
  if (out == nullptr) error = fmt::format("the library lacks {}", name);
  return out != nullptr;
}

// A library's functions found once: `functions` holds them when `error` is empty.
template <class Functions>
struct LoadedFunctions {
  Functions functions{};
  std::string error;
};

// The library `name` opened and `find` (which finds every function it needs in it,
// or sets its error) run on it.
template <class Functions>
LoadedFunctions<Functions> load_functions(const char* name,
                                          bool (*find)(void* library, Functions& functions,
                                                       std::string& error)) {
  LoadedFunctions<Functions> loaded;
  void* library = open_library(name, loaded.error);
  if (library != nullptr) (void)find(library, loaded.functions, loaded.error);
  return loaded;
}

}  // namespace quillory::platform
