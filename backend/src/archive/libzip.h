// libzip, loaded when the first archive is opened rather than at every start: with
// the libraries it pulls in (a cryptography library among them) it is the largest
// part of the command tool's start-up, and most runs open no archive.
//
// Free of <expected> so that the fuzz target compiles it with clang (see
// entry_names.h). Thread rule: safe from any thread; the functions are found once.
#pragma once

#include <zip.h>

#include <string>

namespace quillory::archive {

// The functions of libzip that the archive code calls, by their names less "zip_".
struct LibZip {
  decltype(&::zip_discard) discard;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_error_init) error_init;
  decltype(&::zip_error_set) error_set;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_error_to_data) error_to_data;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
  decltype(&::zip_file_strerror) file_strerror;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fread) fread;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_name_locate) name_locate;
  decltype(&::zip_open_from_source) open_from_source;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_source_function_create) source_function_create;
  decltype(&::zip_source_seek_compute_offset) source_seek_compute_offset;
  decltype(&::zip_stat_index) stat_index;
  decltype(&::zip_stat_init) stat_init;
  decltype(&::zip_strerror) strerror;
};

// The library, loaded at the first call; null with `error` set when it cannot be.
const LibZip* load_libzip(std::string& error);

// The library once an archive is open. REQUIRES: it can be loaded (load_libzip
// answered it before); the process ends otherwise.
const LibZip& libzip();

}  // namespace quillory::archive
