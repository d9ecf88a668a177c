#include "app/command_table.h"

#include <unordered_map>

namespace quillory::app {

Answer answer_ok(ipc::OrderedJson value) {
  std::vector<ipc::BytePart> bytes = ipc::take_byte_parts(value);
  auto text = ipc::encode_compact(value);
  if (!text) return answer_err(text.error());
  return Answer{true, std::move(*text), std::move(bytes)};
}

Answer answer_err_json(const ipc::OrderedJson& value) {
  auto text = ipc::encode_compact(value);
  // A message that is not valid UTF-8 still has to reach the caller as a rejection.
  if (!text) return Answer{false, ipc::OrderedJson(text.error()).dump()};
  return Answer{false, std::move(*text)};
}

Answer answer_err(std::string_view message) {
  return answer_err_json(ipc::OrderedJson(std::string(message)));
}

Answer answer_err(const storage::StorageError& error) {
  Answer answer = answer_err(error.to_display());
  answer.code = error.code();
  return answer;
}

namespace {

struct Table {
  std::vector<Command> rows;
  std::unordered_map<std::string_view, const Command*> by_name;
};

const Table& table() {
  static const Table built = [] {
    Table t;
    for (auto part : {core_commands, vault_commands, lock_commands, image_commands,
                      archive_commands, publish_commands}) {
      for (Command& c : part()) t.rows.push_back(std::move(c));
    }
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
