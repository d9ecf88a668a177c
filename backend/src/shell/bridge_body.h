// The bodies that carry the page's calls over the bridge and their answers.
//
// A body without byte arrays is the JSON text itself (kJsonType), UTF-8. A body with
// byte arrays (kPartsType) sends them as bytes: the decimal length of a head, a line
// feed, the head (the JSON text {"value":V,"parts":[[POINTER,LENGTH],...]}, where V
// holds null at each array's JSON pointer), then the arrays' bytes one after another
// in the head's order. A call may also be bytes alone (kBytesType), its raw payload.
//
// Thread rule: no state; callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "ipc/command_args.h"

namespace quillory::shell {

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kPartsType = "application/x-quillory-parts";
inline constexpr std::string_view kBytesType = "application/octet-stream";

// The payload of a call whose body has `content_type` (parameters after ";" are
// ignored), or what is wrong with the body. An empty JSON body is an empty object.
[[nodiscard]] std::expected<ipc::Payload, std::string> read_call_body(std::string_view content_type,
                                                                      std::vector<uint8_t> body);

// An answer's body: `head` (the JSON text, or the length line and the head), then
// `parts`, sent one after another.
struct AnswerBody {
  std::string content_type;
  std::string head;
  std::vector<std::vector<uint8_t>> parts;
};

// The body of `answer`; its text and byte arrays move into it.
[[nodiscard]] AnswerBody answer_body(app::Answer answer);

// Answers kept by ticket until their caller takes them, each once. An answer not
// taken within `life_us` (its caller went away) is dropped when the next is held.
class HeldAnswers {
 public:
  explicit HeldAnswers(int64_t life_us) : life_us_(life_us) {}

  // Keeps `body` under `ticket`, a fresh unguessable text, at `now_us`.
  void hold(std::string ticket, AnswerBody body, int64_t now_us);
  // The body held under `ticket`, which is then forgotten; none when there is none.
  [[nodiscard]] std::optional<AnswerBody> take(const std::string& ticket);
  [[nodiscard]] size_t size() const { return held_.size(); }

 private:
  struct Held {
    AnswerBody body;
    int64_t since_us;
  };
  int64_t life_us_;
  std::map<std::string, Held, std::less<>> held_;
};

}  // namespace quillory::shell
