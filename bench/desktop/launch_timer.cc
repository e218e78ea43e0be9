// bench-launch-timer TITLE PROGRAM [ARGS...]: starts PROGRAM and prints "PID MS" once a
// top-level window titled TITLE is mapped on the display, MS being the milliseconds since
// the start. PROGRAM keeps running; stopping it is the caller's business. Exit 1 when the
// program ends or 60 s pass without such a window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

bool titled(Display* display, Window window, const char* title) {
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || !name) return false;
  const bool same = std::strcmp(name, title) == 0;
  XFree(name);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench-launch-timer TITLE PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "bench-launch-timer: can't open the display\n");
    return 1;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // The program's output goes to our stderr: a caller reading our stdout until it closes
  // must not wait for the program too.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  const int rc = posix_spawn(&pid, argv[2], &actions, nullptr, argv + 2, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "bench-launch-timer: can't start %s: %s\n", argv[2], std::strerror(rc));
    return 1;
  }
  const int fd = ConnectionNumber(display);
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && titled(display, event.xmap.window, argv[1])) {
        const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
        std::printf("%d %.1f\n", pid, ms.count());
        return 0;
      }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "bench-launch-timer: %s ended before its window showed\n", argv[2]);
      return 1;
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 20);
  }
  std::fprintf(stderr, "bench-launch-timer: no window titled \"%s\" within 60 s\n", argv[1]);
  kill(pid, SIGTERM);
  return 1;
}
