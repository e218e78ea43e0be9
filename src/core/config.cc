/*
 * Turns the environment and the credentials file into the settings a Board is built from, and
 * judges whether an address is fit to carry the key. The loader reads the file first, then picks
 * key and address separately, the environment winning over the file. A file that cannot be used
 * costs only a warning or nothing, so loading still returns a configuration. Board's constructor
 * later runs the address check on the result, and an unencrypted remote host is merely logged
 * here.
 */
#include "core/config.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/json.h"
#include "core/log.h"

namespace varko {
namespace {

// An empty HOME counts as unset. When both sources fail the path is empty, and loadBoardConfig
// then skips the credentials file.
std::filesystem::path processHome() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  // No HOME: fall back to the password database, as most desktop programs do.
  std::array<char, 4096> buf{};
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving `found` null, so both are
  // tested. pw_dir points into `buf`; the returned path copies it in time.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

// Board::call appends paths that begin with "/", so a base ending in "/" would give a double
// slash.
void trimTrailingSlashes(std::string& s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
}

bool hasControlCharacter(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as control characters
    // without this cast.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// Closes the descriptor a pointer refers to without deleting the pointer, which here is the
// address of a local variable.
struct FdCloser {
  void operator()(const int* fd) const { ::close(*fd); }
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// The address parsed as the transport will parse it; null when it does not parse (the
// transport reports that itself).
Url parseUrl(std::string_view api) {
  Url u(curl_url());
  // With flags 0 libcurl guesses no scheme, so an address without one does not parse.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(api).c_str(), 0) != CURLUE_OK) return nullptr;
  return u;
}

bool hasPart(const Url& u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u.get(), part, &text, 0) != CURLUE_OK || !text) return false;
  curl_free(text);
  return true;
}

std::string partOf(const Url& u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u.get(), part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!t.empty()) return std::string(t);
  }
  return {};
}

// Returns nullopt only when the bytes do not parse as JSON; otherwise a field that could not be
// read is left empty.
std::optional<Credentials> parseCredentials(std::string_view bytes) {
  // A parser of its own, so that nothing of the file's size stays behind in the thread's.
  simdjson::dom::parser parser;
  auto root = json::parse(parser, bytes);
  if (!root.ok()) return std::nullopt;
  Credentials c;
  static constexpr std::array<std::string_view, 2> kFields = {"api_key", "api_url"};
  // A field of the wrong type stays empty; the other field still counts.
  (void)json::decodeObject(*root, "credentials", kFields, [&](int field, json::Element v) -> Status {
    std::string& out = field == 0 ? c.apiKey : c.apiUrl;
    (void)json::readString(v, kFields[static_cast<std::size_t>(field)], out);
    return okStatus();
  });
  return c;
}

// An empty optional means there is no such file; an error means it exists but cannot be used, or
// could not be examined.
Result<std::optional<std::string>> readCredentialsFile(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO without a writer is found out instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return Error::other(std::strerror(errno));
  }
  const std::unique_ptr<const int, FdCloser> closer(&fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::other(std::strerror(errno));
  // The check is made on the open descriptor, so the path cannot come to name another file between
  // check and read.
  if (!S_ISREG(st.st_mode)) return Error::other("not a regular file");
  const std::string tooLarge = "larger than " + std::to_string(kMaxCredentialsFile / 1024) + " KiB";
  if (st.st_size > static_cast<off_t>(kMaxCredentialsFile)) return Error::other(tooLarge);
  // One byte more than allowed tells a file that grew since fstat.
  std::string bytes(kMaxCredentialsFile + 1, '\0');
  std::size_t have = 0;
  // read may deliver less than asked, so the loop runs until end of file or until the extra byte
  // is filled.
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::other(std::strerror(errno));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kMaxCredentialsFile) return Error::other(tooLarge);
  bytes.resize(have);
  bytes.shrink_to_fit();
  return std::optional<std::string>(std::move(bytes));
}

Status checkServiceAddress(std::string_view api) {
  const Url u = parseUrl(api);
  if (!u) return okStatus();  // the transport names the parse error
  std::string what;
  if (hasPart(u, CURLUPART_USER) || hasPart(u, CURLUPART_PASSWORD) || hasPart(u, CURLUPART_OPTIONS)) {
    what = "names a user (\"...@\"), so the key would go to the host after the \"@\"";
  } else if (hasPart(u, CURLUPART_QUERY) || api.find('?') != std::string_view::npos) {
    // Appending "/coordination/active" to a base ending in "?x=1" would make the path part of the
    // query. The plain search also catches a bare "?", which libcurl can report as no query.
    what = "has a query (\"?...\"), so every call would go to the wrong path";
  } else if (hasPart(u, CURLUPART_FRAGMENT) || api.find('#') != std::string_view::npos) {
    what = "has a fragment (\"#...\"), so every call would go to the wrong path";
  } else {
    return okStatus();
  }
  return Error::other("the service address " + what + "; check VARKO_API_URL or api_url in ~/.varko/credentials.json");
}

// Gives the host to warn about, or nullopt for another scheme, a loopback host or an address that
// does not parse.
std::optional<std::string> unencryptedRemoteHost(std::string_view api) {
  const Url u = parseUrl(api);
  if (!u || partOf(u, CURLUPART_SCHEME) != "http") return std::nullopt;
  std::string host = partOf(u, CURLUPART_HOST);
  const bool loopback = host == "localhost" || host.starts_with("127.") || host == "[::1]" || host == "::1";
  if (loopback) return std::nullopt;
  return host;
}

BoardConfig loadBoardConfig(const EnvLookup& getenv, const std::filesystem::path& home) {
  BoardConfig config;
  config.home = home;
  Credentials file;
  std::filesystem::path path;
  if (!home.empty()) {
    path = home / ".varko" / "credentials.json";
    auto bytes = readCredentialsFile(path);
    if (!bytes.ok()) {
      logRecord(LogLevel::warn, "credentials file ignored", {{"path", path.string()}, {"err", bytes.error().message}});
    } else if (*bytes) {
      if (auto parsed = parseCredentials(**bytes)) file = std::move(*parsed);
    }
  }
  const std::string envKey = getenv("VARKO_API_KEY");
  config.key = firstNonEmpty({envKey, file.apiKey});
  // The key goes into the Authorization header, where a line break (0x0A) could end the line
  // early. The test follows the choice, so a refused VARKO_API_KEY does not fall back to the
  // file's key.
  if (hasControlCharacter(config.key)) {
    const std::string source = !envKey.empty() ? "VARKO_API_KEY" : "api_key in " + path.string();
    logRecord(LogLevel::warn, "key refused: it holds a control character; signed out", {{"source", source}});
    config.key.clear();
  }
  config.api = firstNonEmpty({getenv("VARKO_API_URL"), file.apiUrl, kDefaultApi});
  trimTrailingSlashes(config.api);
  // The host only: the whole address might carry a password.
  if (auto host = unencryptedRemoteHost(config.api)) {
    logRecord(LogLevel::warn, "plain http to a host that is not this machine: the key travels unencrypted",
              {{"host", *host}});
  }
  return config;
}

BoardConfig loadBoardConfig() {
  return loadBoardConfig(
      [](const char* name) {
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null; unset and empty thus look the same to firstNonEmpty.
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
      },
      processHome());
}

}  // namespace varko
