// Ending the program when the system asks (SIGTERM at log-out or shut-down, SIGINT from a
// terminal): the application quits the normal way, so its services are stopped.
//
// While a QuitOnSignal exists, SIGTERM and SIGINT run `quit` on a thread of its own; the
// signal handler itself only writes one byte to a pipe. Destroying it restores the
// default handlers. Create at most one, on the main thread.
#pragma once

#include <functional>
#include <thread>

namespace varko::app {

class QuitOnSignal {
 public:
  explicit QuitOnSignal(std::function<void()> quit);
  ~QuitOnSignal();
  QuitOnSignal(const QuitOnSignal&) = delete;
  QuitOnSignal& operator=(const QuitOnSignal&) = delete;

 private:
  std::thread waiter_;
};

}  // namespace varko::app
