// varko-devservice: runs the dev service until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dev_service.h"

namespace {

// The 2 becomes the exit status for a bad command line, apart from the 1 for a failed listen.
int usage(const char* why) {
  std::fprintf(stderr,
               "varko-devservice: %s\n"
               "usage: varko-devservice [--port N] [--key KEY] [--demo] [--home DIR] "
               "[--seed N] [--speed X]\n",
               why);
  return 2;
}

// Succeeds only if strtod consumes the whole text: "80x" stops at the x and an empty string
// converts nothing, so both fail. "1e3" passes as 1000.
bool parseNumber(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end && *end == '\0' && end != text;
}

}  // namespace

int main(int argc, char** argv) {
  varko::dev::DevService::Options opts;
  // Only a starting value: the options are read later, so --key replaces it. An empty variable
  // counts as unset.
  if (const char* k = std::getenv("VARKO_DEV_KEY"); k && *k) opts.key = k;
  opts.demoRealTime = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Steps i past the value so the loop doesn't read it as an option; gives null when the option
    // came last.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    double n;
    if (arg == "--demo") {
      opts.demo = true;
    } else if (arg == "--port") {
      const char* v = value();
      if (!v || !parseNumber(v, n) || n < 0 || n > 65535 || n != int(n))
        return usage("--port needs a port number");
      opts.port = int(n);
    } else if (arg == "--key") {
      const char* v = value();
      if (!v || !*v) return usage("--key needs a key");
      opts.key = v;
    } else if (arg == "--home") {
      const char* v = value();
      if (!v || !*v) return usage("--home needs a directory");
      opts.home = v;
    } else if (arg == "--seed") {
      const char* v = value();
      if (!v || !parseNumber(v, n) || n < 0 || n > 4294967295.0 || n != double(std::uint32_t(n)))
        return usage("--seed needs a whole number");
      opts.seed = std::uint32_t(n);
    } else if (arg == "--speed") {
      const char* v = value();
      // Written as !(n > 0) so that NaN, which strtod can return, is refused too.
      if (!v || !parseNumber(v, n) || !(n > 0) || n > 10000)
        return usage("--speed needs a number above 0");
      opts.speed = n;
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }

  // Block the signals before any thread starts, so every thread inherits the mask and
  // only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the peer has closed then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  varko::dev::DevService service(opts);
  if (service.start() < 0) {
    std::fprintf(stderr, "varko-devservice: can't listen on 127.0.0.1:%d\n", opts.port);
    return 1;
  }
  std::printf("varko-devservice: %s\n", service.baseUrl().c_str());
  // A piped stdout is normally fully buffered, so without the flush a reader would not see the
  // address while main sits in sigwait.
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  service.stop();
  return 0;
}
