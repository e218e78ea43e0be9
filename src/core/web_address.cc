/*
 * Publishes a URL and the writer's process id in a small JSON file, and reads them back with
 * checks. Without a usable path, writing succeeds with no effect and reading finds nothing.
 * Removal compares just the pid, while readWebAddress() also checks the URL and that the process
 * exists.
 */
#include "core/web_address.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "core/settings.h"

namespace varko {
namespace {

constexpr std::size_t kMaxFile = 4096;

std::optional<WebAddress> parse(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and fails
  // the next test.
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  auto url = j.find("url");
  auto pid = j.find("pid");
  if (url == j.end() || !url->is_string() || pid == j.end() || !pid->is_number_integer()) return std::nullopt;
  WebAddress a{url->get<std::string>(), pid->get<long>()};
  // kill() takes zero and negative pids as process groups, so they must not reach the probe in
  // readWebAddress().
  if (a.pid <= 0) return std::nullopt;
  return a;
}

std::optional<WebAddress> readFile() {
  const std::string path = webAddressPath();
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  // One byte over the limit tells a file of exactly 4096 bytes from a longer one, which is
  // refused.
  text.resize(kMaxFile + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxFile) return std::nullopt;
  return parse(text);
}

// Only our own loopback address, in characters a page and a command line take as they
// are: the address ends up in an HTML file and a browser's argument.
bool plainLoopbackUrl(const std::string& url) {
  if (!url.starts_with("http://127.0.0.1:")) return false;
  // Leaving out '@' keeps the loopback prefix from becoming the user part of another host's
  // address.
  for (char c : url) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ':' || c == '/' || c == '.' || c == '#' || c == '=' || c == '&' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string webAddressPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return {};
  return std::string(runtime) + "/varko/web.json";
}

Status writeWebAddress(const std::string& url) {
  const std::string path = webAddressPath();
  if (path.empty()) return okStatus();  // nowhere private to say it
  nlohmann::ordered_json j;
  j["url"] = url;
  j["pid"] = static_cast<long>(::getpid());
  return writeFileAtomically(path, j.dump() + "\n");
}

void removeWebAddress() {
  auto a = readFile();
  if (a && a->pid == static_cast<long>(::getpid())) ::unlink(webAddressPath().c_str());
}

std::optional<WebAddress> readWebAddress() {
  auto a = readFile();
  if (!a || !plainLoopbackUrl(a->url)) return std::nullopt;
  // A varko-web that was killed leaves its file behind.
  if (::kill(static_cast<pid_t>(a->pid), 0) != 0 && errno == ESRCH) return std::nullopt;
  // A process that exists but may not be signalled (EPERM) still counts as running.
  return a;
}

}  // namespace varko
