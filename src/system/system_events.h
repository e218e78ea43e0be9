// Tells the program when the machine has woken from sleep or its network has come up or
// changed, so the board refreshes and the change stream reconnects at once instead of
// waiting for a dead connection to be noticed.
//
// It listens, on a thread of its own with its own GLib main context, to logind's
// PrepareForSleep(false) on the system bus and to GIO's network monitor. Where there is
// no system bus or no logind, it logs one warning line and watches the network alone.
// Bursts of events (a network change is often several) collapse into one call.
//
// Thread-safety: construct and destroy on one thread; onWake runs on the watcher's thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace varko::system {

class SystemEvents {
 public:
  // Starts watching. `onWake` receives a short reason ("resume", "network").
  explicit SystemEvents(std::function<void(std::string_view why)> onWake);
  // Stops watching and joins the thread; onWake is not called afterwards.
  ~SystemEvents();
  SystemEvents(const SystemEvents&) = delete;
  SystemEvents& operator=(const SystemEvents&) = delete;

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace varko::system
