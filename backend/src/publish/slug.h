// The slug rule: a published note's slug names its page file or folder and its
// manifest file, so every command checks it before it touches a file.
//
// Thread rule: no state.
#pragma once

#include <string_view>

#include "publish/error.h"

namespace quillory::publish {

// Succeeds for 1 to 96 bytes of a-z, 0-9 and "-", neither beginning nor ending with
// "-", that name no file or folder the site itself owns ("index", "404", "tags",
// "assets"). Otherwise a Schema error: "slug must be 1..=96 chars", "slug must not
// start or end with '-'", "slug contains illegal char '{}' (allowed: a-z 0-9 -)" or
// "slug '{}' is reserved", checked in that order.
[[nodiscard]] Expected<void> validate_slug(std::string_view slug);

}  // namespace quillory::publish
