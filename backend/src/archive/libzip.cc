/*
 * Loads libzip at run time and keeps one table of its functions for the whole process. The first
 * call to either accessor does the loading, and its outcome, success or failure, is kept for later
 * calls. load_libzip is the call that can report a failure, so it has to come before code that
 * uses libzip().
 */
#include "archive/libzip.h"

#include <cstdio>
#include <cstdlib>

#include "platform/shared_library.h"

namespace quillory::archive {
namespace {

bool find(void* library, LibZip& f, std::string& e) {
  using platform::find_function;
  // The chain stops at the first function that is not found, so a table is complete or rejected as
  // a whole. A function added to LibZip needs its line here too.
  const bool all =
      find_function(library, "zip_discard", f.discard, e) &&
      find_function(library, "zip_error_fini", f.error_fini, e) &&
      find_function(library, "zip_error_init", f.error_init, e) &&
      find_function(library, "zip_error_set", f.error_set, e) &&
      find_function(library, "zip_error_strerror", f.error_strerror, e) &&
      find_function(library, "zip_error_to_data", f.error_to_data, e) &&
      find_function(library, "zip_fclose", f.fclose, e) &&
      find_function(library, "zip_file_get_external_attributes", f.file_get_external_attributes,
                    e) &&
      find_function(library, "zip_file_strerror", f.file_strerror, e) &&
      find_function(library, "zip_fopen_index", f.fopen_index, e) &&
      find_function(library, "zip_fread", f.fread, e) &&
      find_function(library, "zip_get_num_entries", f.get_num_entries, e) &&
      find_function(library, "zip_name_locate", f.name_locate, e) &&
      find_function(library, "zip_open_from_source", f.open_from_source, e) &&
      find_function(library, "zip_source_free", f.source_free, e) &&
      find_function(library, "zip_source_function_create", f.source_function_create, e) &&
      find_function(library, "zip_source_seek_compute_offset", f.source_seek_compute_offset, e) &&
      find_function(library, "zip_stat_index", f.stat_index, e) &&
      find_function(library, "zip_stat_init", f.stat_init, e) &&
      find_function(library, "zip_strerror", f.strerror, e);
  if (!all) e = "libzip: " + e;
  return all;
}

const platform::LoadedFunctions<LibZip>& loaded() {
  // A local static is initialised once even when several threads arrive together. A failed load is
  // not tried again.
  static const auto once = platform::load_functions<LibZip>("libzip.so.4", find);
  return once;
}

}  // namespace

const LibZip* load_libzip(std::string& error) {
  if (!loaded().error.empty()) {
    // `error` is written on failure only; on success the caller's string stays as it was.
    error = loaded().error;
    return nullptr;
  }
  return &loaded().functions;
}

const LibZip& libzip() {
  if (!loaded().error.empty()) {
    std::fprintf(stderr, "%s\n", loaded().error.c_str());
    // A reference cannot say "not loaded", and going on would call through pointers that were
    // never found.
    std::abort();
  }
  return loaded().functions;
}

}  // namespace quillory::archive
