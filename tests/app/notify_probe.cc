// Preloaded into varko by the desktop tests: notes each start and shut-down of libnotify
// in the file named by $VARKO_NOTIFY_PROBE, then hands the call on to the real library.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

void note(const char* what, const char* detail) {
  const char* path = std::getenv("VARKO_NOTIFY_PROBE");
  if (!path || !*path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, detail ? "%s %s\n" : "%s\n", what, detail);
    std::fclose(f);
  }
}

}  // namespace

extern "C" {

int notify_init(const char* app_name) {
  note("notify_init", app_name);
  auto real = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "notify_init"));
  return real ? real(app_name) : 0;
}

void notify_uninit(void) {
  note("notify_uninit", nullptr);
  auto real = reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "notify_uninit"));
  if (real) real();
}

}  // extern "C"
