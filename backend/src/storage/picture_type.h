// Which picture a file holds, told from its first bytes rather than from its name.
//
// The pictures are the six kinds the vault shows: PNG, JPEG, GIF, BMP, WebP and SVG.
// Anything else (a note, a settings file, a database) is no picture, whatever it is
// called. Thread rule: no state; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillory::storage {

// "image/png", "image/jpeg", "image/gif", "image/bmp", "image/webp" or "image/svg+xml"
// for the bytes of such a picture; empty for anything else, an empty file included.
// An SVG is an XML text (a byte-order mark, an XML declaration, comments and a
// document type may come first) whose first element is <svg>.
std::string_view picture_content_type(std::span<const uint8_t> bytes);

}  // namespace quillory::storage
