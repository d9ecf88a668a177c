#include "ipc/value_writer.h"

#include "ipc/json_text.h"

namespace quillory::ipc {

namespace {

// Strict UTF-8: a text that is not valid UTF-8 cannot be written. The only such texts
// that can reach a writer are file-system paths.
constexpr std::string_view kInvalidUtf8 = "JSON error: path contains invalid UTF-8 characters";

template <class Value>
std::expected<std::string, std::string> compact_text(const Value& value) {
  std::string out;
  if (!append_compact_json(value, out)) return std::unexpected(std::string(kInvalidUtf8));
  return out;
}

}  // namespace

std::expected<std::string, std::string> encode_compact(const OrderedJson& value) {
  return compact_text(value);
}

std::expected<std::string, std::string> encode_compact(const nlohmann::json& value) {
  return compact_text(value);
}

std::expected<std::string, std::string> encode_pretty(const OrderedJson& value) {
  try {
    return value.dump(2, ' ', /*ensure_ascii=*/false, OrderedJson::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    return std::unexpected(std::string(kInvalidUtf8));
  }
}

}  // namespace quillory::ipc
