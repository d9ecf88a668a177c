/*
 * Builds the answers that commands give back and keeps the table that finds a command by its name.
 * Rejections of every form end in answer_err_json, which encodes the JSON text; a success value
 * that cannot be encoded becomes a rejection too. The first lookup or listing gathers the modules'
 * rows, and later calls read that same constant table.
 */
#include "app/command_table.h"

#include <unordered_map>

#include "platform/memory.h"

namespace quillory::app {

Answer answer_ok(ipc::OrderedJson value) {
  // Runs before the encoding, so the text is written from the value as this call leaves it.
  std::vector<ipc::BytePart> bytes = ipc::take_byte_parts(value);
  auto text = ipc::encode_compact(value);
  // A long text (a note read whole) leaves its buffer for the next one.
  if (value.is_string()) platform::keep_text_room(std::move(value.get_ref<std::string&>()));
  if (!text) return answer_err(ipc::ErrorCode::kFailed, text.error());
  return Answer{true, std::move(*text), std::move(bytes)};
}

Answer answer_err_json(const ipc::OrderedJson& value, ipc::ErrorCode code) {
  auto text = ipc::encode_compact(value);
  // A message that is not valid UTF-8 still has to reach the caller as a rejection.
  if (!text) return Answer{false, ipc::OrderedJson(text.error()).dump(), {}, code};
  return Answer{false, std::move(*text), {}, code};
}

Answer answer_err(ipc::ErrorCode code, std::string_view message) {
  return answer_err_json(ipc::OrderedJson(std::string(message)), code);
}

Answer answer_err(const ipc::Refusal& refusal) { return answer_err(refusal.code, refusal.text); }

Answer answer_err(const storage::StorageError& error) {
  return answer_err(code_of(error.kind), error.to_display());
}

ipc::ErrorCode code_of(storage::ErrorKind kind) {
  using enum storage::ErrorKind;
  using C = ipc::ErrorCode;
  switch (kind) {
    case kNotFound:
      return C::kNotFound;
    case kAlreadyExists:
      return C::kAlreadyExists;
    case kPermissionDenied:
      return C::kPermissionDenied;
    case kIo:
      return C::kIo;
    case kDatabase:
      return C::kDatabase;
    case kMigration:
      return C::kMigration;
    case kInvalidPath:
      return C::kInvalidPath;
    case kWrongPassphrase:
      return C::kWrongPassphrase;
    case kEncryptionNotEnabled:
      return C::kEncryptionNotEnabled;
    case kIncompatibleConfig:
      return C::kIncompatibleConfig;
    case kBlobUnavailable:
      return C::kBlobUnavailable;
    case kMessage:
      return C::kMessage;
    case kChangedOnDisk:
      return C::kChangedOnDisk;
    case kGoneFromDisk:
      return C::kGoneFromDisk;
    case kTooLarge:
      return C::kTooLarge;
  }
  // Reached only by a value outside the cases above; with no default label, compilers can warn
  // when a new kind is left out.
  return C::kOther;
}

namespace {

// by_name points into the buffer of rows, so a copied Table would still point at the original's
// rows.
struct Table {
  std::vector<Command> rows;
  std::unordered_map<std::string_view, const Command*> by_name;
};

const Table& table() {
  // Initialization of a local static runs once, even when several threads make the first call
  // together.
  static const Table built = [] {
    Table t;
    for (auto part : {core_commands, vault_commands, lock_commands, image_commands,
                      archive_commands, publish_commands}) {
      for (Command& c : part()) t.rows.push_back(std::move(c));
    }
    // Indexed only once rows is complete, since a growing vector would move its elements and leave
    // these pointers dangling. Of two rows with the same name, emplace keeps the first.
    for (const Command& c : t.rows) t.by_name.emplace(c.name, &c);
    return t;
  }();
  return built;
}

}  // namespace

std::span<const Command> all_commands() { return table().rows; }

const Command* find_command(std::string_view name) {
  const auto& by_name = table().by_name;
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

}  // namespace quillory::app
