#include "ipc/value_writer.h"

namespace quillory::ipc {

namespace {

std::expected<std::string, std::string> encode(const OrderedJson& value, int indent) {
  try {
    // Strict UTF-8: a text that is not valid UTF-8 cannot be written. The only such
    // texts that can reach a writer are file-system paths.
    return value.dump(indent, ' ', /*ensure_ascii=*/false, OrderedJson::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    return std::unexpected(std::string("JSON error: path contains invalid UTF-8 characters"));
  }
}

}  // namespace

std::expected<std::string, std::string> encode_compact(const OrderedJson& value) {
  return encode(value, -1);
}

std::expected<std::string, std::string> encode_pretty(const OrderedJson& value) {
  return encode(value, 2);
}

}  // namespace quillory::ipc
