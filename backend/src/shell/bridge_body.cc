/*
 * Turns request bodies into call payloads and answers into bodies, using one layout in both
 * directions. A call's content type picks its path: raw bytes pass straight through, JSON text is
 * parsed, and a body with parts goes through read_head before its byte arrays are put into the
 * value. Answers take the reverse path, with a length line and head only when they carry bytes.
 * Finished bodies can wait in a map under a ticket until they are taken or found too old.
 */
#include "shell/bridge_body.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "ipc/json_text.h"
#include "ipc/value_writer.h"

namespace quillory::shell {
namespace {

// The longest length line read: 20 digits hold any 64-bit size.
constexpr size_t kMaxLengthDigits = 20;

std::string_view media_type(std::string_view content_type) {
  content_type = content_type.substr(0, content_type.find(';'));
  while (!content_type.empty() && content_type.back() == ' ') content_type.remove_suffix(1);
  return content_type;
}

std::string_view text_of(const std::vector<uint8_t>& body, size_t from, size_t to) {
  return std::string_view(reinterpret_cast<const char*>(body.data()) + from, to - from);
}

// The head of a body with byte arrays: where it ends, and its value and parts.
struct Head {
  size_t end = 0;
  ipc::Json value;
  std::vector<ipc::BytePart> parts;
};

std::expected<Head, std::string> read_head(const std::vector<uint8_t>& body) {
  // The search stops after 21 bytes, so a body without a length line is not scanned to its end. A
  // miss may leave `line` at body.end(), which is why that is tested before `line` is read.
  const auto line = std::find(
      body.begin(), body.begin() + std::min(body.size(), kMaxLengthDigits + 1), uint8_t{'\n'});
  const size_t digits = static_cast<size_t>(line - body.begin());
  size_t length = 0;
  const std::string_view number = text_of(body, 0, digits);
  const auto [rest, err] = std::from_chars(number.data(), number.data() + number.size(), length);
  // The length is compared last: the line feed found at index `digits` proves that the body has at
  // least digits + 1 bytes, so the subtraction cannot wrap.
  if (line == body.end() || *line != '\n' || digits == 0 || err != std::errc() ||
      rest != number.data() + number.size() || length > body.size() - digits - 1) {
    return std::unexpected(std::string("the body's head has no valid length"));
  }
  Head head;
  head.end = digits + 1 + length;
  ipc::ParsedJson parsed = ipc::parse_json(text_of(body, digits + 1, head.end));
  if (!parsed.error.empty()) return std::unexpected("the body's head: " + parsed.error);
  ipc::Json& json = parsed.value;
  auto value = json.find("value");
  auto parts = json.find("parts");
  if (!json.is_object() || value == json.end() || parts == json.end() || !parts->is_array()) {
    return std::unexpected(std::string("the body's head needs a value and a list of parts"));
  }
  // `at` never passes body.size(), so the subtraction in the size check cannot wrap. With the head
  // ending at 40, parts of 3 and 5 bytes take [40, 43) and [43, 48).
  size_t at = head.end;
  for (const ipc::Json& part : *parts) {
    if (!part.is_array() || part.size() != 2 || !part[0].is_string() ||
        !part[1].is_number_unsigned() || part[1].get<uint64_t>() > body.size() - at) {
      return std::unexpected(std::string("the body's parts do not match its bytes"));
    }
    const size_t size = part[1].get<size_t>();
    head.parts.push_back({part[0].get<std::string>(),
                          std::vector<uint8_t>(body.begin() + static_cast<ptrdiff_t>(at),
                                               body.begin() + static_cast<ptrdiff_t>(at + size))});
    at += size;
  }
  // Bytes left over after the last part are refused too, so the listed sizes must add up exactly.
  if (at != body.size())
    return std::unexpected(std::string("the body's parts do not match its bytes"));
  head.value = std::move(*value);
  return head;
}

}  // namespace

std::expected<ipc::Payload, std::string> read_call_body(std::string_view content_type,
                                                        std::vector<uint8_t> body) {
  const std::string_view type = media_type(content_type);
  if (type == kBytesType) return ipc::Payload{ipc::Json::object(), std::move(body)};
  if (type == kJsonType) {
    if (body.empty()) return ipc::Payload{ipc::Json::object(), std::nullopt};
    ipc::ParsedJson parsed = ipc::parse_json(text_of(body, 0, body.size()));
    if (!parsed.error.empty()) return std::unexpected(std::move(parsed.error));
    return ipc::Payload{std::move(parsed.value), std::nullopt};
  }
  if (type == kPartsType) {
    // The parts are copies, so nothing in `head` points into `body`.
    auto head = read_head(body);
    if (!head) return std::unexpected(std::move(head.error()));
    auto put = ipc::put_byte_parts(head->value, std::move(head->parts));
    if (!put) return std::unexpected(std::move(put.error()));
    return ipc::Payload{std::move(head->value), std::nullopt};
  }
  return std::unexpected(fmt::format("a body of type \"{}\" is no call", content_type));
}

AnswerBody answer_body(app::Answer answer) {
  AnswerBody body;
  if (answer.bytes.empty()) {
    body.content_type = kJsonType;
    body.head = std::move(answer.json);
    return body;
  }
  ipc::OrderedJson parts = ipc::OrderedJson::array();
  for (ipc::BytePart& part : answer.bytes) {
    // The size must be read before the next line moves the bytes away.
    parts.push_back({part.pointer, part.bytes.size()});
    body.parts.push_back(std::move(part.bytes));
  }
  // The pointers are made of the value's keys, which its writer found to be UTF-8.
  const std::string head =
      "{\"value\":" + answer.json +
      ",\"parts\":" + parts.dump(-1, ' ', false, ipc::OrderedJson::error_handler_t::replace) + "}";
  body.content_type = kPartsType;
  // The length counts bytes, as read_head does. The value {"a":null} with 3 bytes at "/a" gives a
  // head of 39 bytes, so the text starts with "39" and a line feed.
  body.head = fmt::format("{}\n{}", head.size(), head);
  return body;
}

void HeldAnswers::hold(std::string ticket, AnswerBody body, int64_t now_us) {
  // With a life of 1000, an answer held at 500 survives a hold at 1500 and goes at 1501.
  std::erase_if(held_, [&](const auto& held) { return now_us - held.second.since_us > life_us_; });
  held_.insert_or_assign(std::move(ticket), Held{std::move(body), now_us});
}

std::optional<AnswerBody> HeldAnswers::take(const std::string& ticket) {
  auto held = held_.find(ticket);
  if (held == held_.end()) return std::nullopt;
  // The body is moved out first, since erasing destroys the entry.
  AnswerBody body = std::move(held->second.body);
  held_.erase(held);
  return body;
}

}  // namespace quillory::shell
