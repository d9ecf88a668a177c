/*
 * Lists the names of the fonts' families by calling a fontconfig library that is opened at run
 * time. Both public functions first fetch one shared table of function pointers and return its
 * stored error if loading failed, so no null pointer is called. They then pass a configuration, or
 * null for the current one, to a common routine that queries, filters, sorts and removes repeats.
 * What fontconfig allocates here is held by owners that free it on every return path.
 */
#include "platform/font_families.h"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/shared_library.h"
#include "platform/utf8.h"

namespace quillory::platform {
namespace {

// The fontconfig functions used here, from the library opened on first use.
struct Fontconfig {
  decltype(&FcPatternCreate) pattern_create = nullptr;
  decltype(&FcPatternDestroy) pattern_destroy = nullptr;
  decltype(&FcPatternGetString) pattern_get_string = nullptr;
  decltype(&FcObjectSetCreate) object_set_create = nullptr;
  decltype(&FcObjectSetAdd) object_set_add = nullptr;
  decltype(&FcObjectSetDestroy) object_set_destroy = nullptr;
  decltype(&FcFontList) font_list = nullptr;
  decltype(&FcFontSetDestroy) font_set_destroy = nullptr;
  decltype(&FcConfigCreate) config_create = nullptr;
  decltype(&FcConfigDestroy) config_destroy = nullptr;
  decltype(&FcConfigParseAndLoad) config_parse_and_load = nullptr;
  decltype(&FcConfigBuildFonts) config_build_fonts = nullptr;
  std::string error;  // empty when every function was found
};

// The chain of && stops at the first function not found and leaves the later pointers null, so
// callers must check `error` before they use any of them.
Fontconfig load() {
  Fontconfig fc;
  std::string& e = fc.error;
  void* library = open_library("libfontconfig.so.1", e);
  if (library == nullptr ||
      !(find_function(library, "FcPatternCreate", fc.pattern_create, e) &&
        find_function(library, "FcPatternDestroy", fc.pattern_destroy, e) &&
        find_function(library, "FcPatternGetString", fc.pattern_get_string, e) &&
        find_function(library, "FcObjectSetCreate", fc.object_set_create, e) &&
        find_function(library, "FcObjectSetAdd", fc.object_set_add, e) &&
        find_function(library, "FcObjectSetDestroy", fc.object_set_destroy, e) &&
        find_function(library, "FcFontList", fc.font_list, e) &&
        find_function(library, "FcFontSetDestroy", fc.font_set_destroy, e) &&
        find_function(library, "FcConfigCreate", fc.config_create, e) &&
        find_function(library, "FcConfigDestroy", fc.config_destroy, e) &&
        find_function(library, "FcConfigParseAndLoad", fc.config_parse_and_load, e) &&
        find_function(library, "FcConfigBuildFonts", fc.config_build_fonts, e))) {
    // The prefix also guarantees a non-empty text, which is what marks the table as unusable.
    e = fmt::format("cannot list the installed fonts: libfontconfig: {}", e);
  }
  return fc;
}

const Fontconfig& fontconfig() {
  // Initialised once even when several threads arrive together. A failed load is kept as well:
  // later calls get the same error without another try.
  static const Fontconfig fc = load();
  return fc;
}

// Destroys what `destroy` destroys, when the pointer is set.
template <class T>
struct Free {
  void (*destroy)(T*);
  void operator()(T* p) const { destroy(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free<T>>;

// `config` null means fontconfig's current configuration (loaded on first use).
std::expected<std::vector<std::string>, std::string> list_families(const Fontconfig& fc,
                                                                   FcConfig* config) {
  // A pattern without properties matches every font; the object set limits what is returned for
  // each to its family names.
  Owned<FcPattern> all(fc.pattern_create(), {fc.pattern_destroy});
  Owned<FcObjectSet> wanted(fc.object_set_create(), {fc.object_set_destroy});
  if (!all || !wanted || !fc.object_set_add(wanted.get(), FC_FAMILY)) {
    return std::unexpected("cannot list the installed fonts: out of memory");
  }
  Owned<FcFontSet> fonts(fc.font_list(config, all.get(), wanted.get()), {fc.font_set_destroy});
  if (!fonts) return std::unexpected("cannot list the installed fonts: fontconfig gave no list");

  std::vector<std::string> families;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* name = nullptr;
    // A font with two family names matches for n = 0 and 1; n = 2 finds no value and ends the
    // loop.
    for (int n = 0; fc.pattern_get_string(fonts->fonts[i], FC_FAMILY, n, &name) == FcResultMatch;
         ++n) {
      std::string_view family(reinterpret_cast<const char*>(name));
      // The empty test must come first, since front() needs at least one character.
      if (family.empty() || family.front() == '.' || !is_valid_utf8(family)) continue;
      // Copies the text, because `name` points into the font set, which is freed on return.
      families.emplace_back(family);
    }
  }
  // unique drops only neighbouring repeats, hence the sort: B, A, B becomes A, B, B and then A, B.
  std::sort(families.begin(), families.end());
  families.erase(std::unique(families.begin(), families.end()), families.end());
  return families;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> installed_font_families() {
  const Fontconfig& fc = fontconfig();
  if (!fc.error.empty()) return std::unexpected(fc.error);
  return list_families(fc, nullptr);
}

std::expected<std::vector<std::string>, std::string> font_families_from(
    const std::filesystem::path& config_file) {
  const Fontconfig& fc = fontconfig();
  if (!fc.error.empty()) return std::unexpected(fc.error);
  // Never made the current configuration, so installed_font_families is unaffected by it.
  Owned<FcConfig> config(fc.config_create(), {fc.config_destroy});
  if (!config) return std::unexpected("cannot list the installed fonts: out of memory");
  const std::string path = config_file.string();
  // Parsing comes first because the build scans the font folders that the parsed file names.
  // FcTrue makes a missing file a failure.
  if (!fc.config_parse_and_load(config.get(), reinterpret_cast<const FcChar8*>(path.c_str()),
                                FcTrue) ||
      !fc.config_build_fonts(config.get())) {
    return std::unexpected(fmt::format("cannot read the font configuration {}", path));
  }
  return list_families(fc, config.get());
}

}  // namespace quillory::platform
