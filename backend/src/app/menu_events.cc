/*
 * Looks a menu item id up in a fixed table and raises the matching event, if there is one.
 */
#include "app/menu_events.h"

#include <array>
#include <utility>

namespace quillory::app {

std::optional<std::string_view> menu_event_name(std::string_view item_id) {
  // Id and event may differ: "preferences" raises "open-settings". The views handed out point at
  // string literals, so they outlive the call.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEvents{{
      {"close-tab", "close-tab"},
      {"graceful-quit", "graceful-quit"},
      {"preferences", "open-settings"},
      {"paste-plain", "paste-plain"},
  }};
  for (const auto& [id, event] : kEvents) {
    if (id == item_id) return event;
  }
  return std::nullopt;
}

void handle_menu_event(AppHandle& app, std::string_view item_id) {
  if (auto event = menu_event_name(item_id)) app.emit(*event, nullptr);
}

}  // namespace quillory::app
