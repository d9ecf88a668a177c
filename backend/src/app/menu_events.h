// Menu item ids and the app-wide events they raise.
#pragma once

#include <optional>
#include <string_view>

#include "app/app_handle.h"

namespace quillory::app {

// The event of a menu item id (compared exactly), or none for any other id.
std::optional<std::string_view> menu_event_name(std::string_view item_id);

// Emits the event of `item_id` with payload null to every window; other ids do nothing.
void handle_menu_event(AppHandle& app, std::string_view item_id);

}  // namespace quillory::app
