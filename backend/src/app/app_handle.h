// The application handle that commands receive: app-wide events and exit.
//
// The desktop shell implements it over the window's web view; the headless command
// tool implements it over standard input and output. Thread rule: every method may
// be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "ipc/value_reader.h"
#include "ipc/value_writer.h"

namespace quillory::app {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Emits an app-wide event to every window. Names hold only letters, digits and
  // "-", "/", ":", "_". Delivery failures are dropped silently.
  virtual void emit(std::string_view event, const ipc::OrderedJson& payload) = 0;

  // Calls `handler` for each event of that name that the front-end emits, on a thread
  // of the handle's choosing, until unlisten(id).
  virtual uint64_t listen(std::string_view event,
                          std::function<void(const ipc::Json& payload)> handler) = 0;
  virtual void unlisten(uint64_t id) = 0;

  // Asks the application to end with `code` once the current call has been answered.
  virtual void exit(int code) = 0;
};

}  // namespace quillory::app
