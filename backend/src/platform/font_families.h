// The font families installed on this machine, as fontconfig knows them: the names
// the editor's font picker offers and the web view resolves.
//
// Thread rule: may be called from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillory::platform {

// Every family name of the fonts fontconfig lists, sorted and without repeats. A
// font may carry several names (a condensed face also names its base family); each
// is a family a style sheet can ask for. Names fontconfig marks as hidden (a leading
// '.') and names that are not UTF-8 are left out.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> installed_font_families();

// The same from the configuration file `config` instead of the user's, for tests.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> font_families_from(
    const std::filesystem::path& config);

}  // namespace quillory::platform
