/*
 * Sends nine menu ids through handle_menu_event to an AppHandle that records what is emitted.
 * Matching is exact: a capital letter or a trailing space raises nothing, and "preferences" comes
 * out under another name, "open-settings".
 */
#include "app/menu_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory::app {
namespace {

class EventLog final : public AppHandle {
 public:
  void emit(std::string_view event, const ipc::OrderedJson& payload) override {
    // Event and payload share one string, so a null payload reads as "close-tab null".
    events.push_back(std::string(event) + " " + payload.dump());
  }
  uint64_t listen(std::string_view, std::function<void(const ipc::Json&)>) override { return 0; }
  void unlisten(uint64_t) override {}
  void exit(int) override {}
  std::vector<std::string> events;
};

TEST(MenuEvents, KnownIdsRaiseTheirEventWithNullAndOthersNothing) {
  EventLog log;
  for (const char* id : {"preferences", "close-tab", "Preferences", "close-tab ", "quit",
                         "graceful-quit", "paste-plain", "open-settings", ""}) {
    handle_menu_event(log, id);
  }
  EXPECT_EQ(log.events, (std::vector<std::string>{"open-settings null", "close-tab null",
                                                  "graceful-quit null", "paste-plain null"}));
}

}  // namespace
}  // namespace quillory::app
