/*
 * Turns SIGTERM and SIGINT into a call on an ordinary thread: the handler writes a byte to a pipe,
 * and the waiter reads it and runs the callback, which need not be async-signal-safe. The
 * destructor ends the waiter with a different byte through the same pipe.
 */
#include "app/quit_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace varko::app {
namespace {

// The pipe between the handler and the waiter; set while a QuitOnSignal exists.
int pipeFds[2] = {-1, -1};

constexpr char kSignalled = 's';
constexpr char kStop = 'x';

void onSignal(int) {
  const int saved = errno;
  char byte = kSignalled;
  ssize_t ignored = ::write(pipeFds[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

QuitOnSignal::QuitOnSignal(std::function<void()> quit) {
  // Without a pipe no thread starts and the signals keep their current action; the destructor then
  // finds nothing to join.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  waiter_ = std::thread([quit = std::move(quit), readFd = pipeFds[0]] {
    char byte = 0;
    for (;;) {
      const ssize_t n = ::read(readFd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kStop) return;
      quit();
    }
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

QuitOnSignal::~QuitOnSignal() {
  if (!waiter_.joinable()) return;
  // Reset before the pipe closes, or a later signal would write to a closed or reused descriptor.
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  char byte = kStop;
  ssize_t ignored = ::write(pipeFds[1], &byte, 1);
  (void)ignored;
  waiter_.join();
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  pipeFds[0] = pipeFds[1] = -1;
}

}  // namespace varko::app
