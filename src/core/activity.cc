/*
 * Reads what an agent has been doing, from a local file or from the service, and reads or changes
 * the setting for sharing it. The local road cuts the hooks file into lines, decodes each and
 * keeps one session's, newest first; the shared road goes through call() and decodes the reply. A
 * local line that does not decode is skipped, while a bad item in a reply is returned as an error.
 * In both, an unset list differs from an empty one, and listOrNull() carries that into the JSON as
 * null or [].
 */
#include "core/activity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/board.h"
#include "core/escape.h"
#include "core/json.h"

namespace varko {
namespace {

constexpr std::size_t kFirstBufferBytes = 4 * 1024;

// err is passed in rather than read here, because building the text can change errno before
// strerror is reached.
std::string systemError(std::string_view what, const std::filesystem::path& path, int err) {
  std::string m(what);
  m += ' ';
  m += path.string();
  m += ": ";
  m += std::strerror(err);
  return m;
}

// Closes the descriptor on every road out.
class FileDescriptor {
 public:
  // Takes ownership of fd. A negative one, from a failed open, is held but not closed, so the
  // caller can test get() afterwards.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Splits a file into lines: a line ends at a line feed, a carriage return just before
// it is dropped, and the last line needs no terminator. The buffer starts small and
// grows up to kMaxActivityLineBytes; a line (with its line feed) that does not fit is
// an error, so one runaway line cannot make the reader hold the whole file. Reads no more
// than `limit` bytes, so a file that grows while it is read is not chased.
template <class OnLine>
Status forEachLine(int fd, const std::filesystem::path& path, std::uint64_t limit, OnLine&& onLine) {
  // Bytes from start up to end are read but not yet handed out. Lines are views into this buffer,
  // so onLine must copy what it keeps before it returns: a later move or resize overwrites or
  // frees them.
  std::vector<char> buf(kFirstBufferBytes);
  std::size_t start = 0, end = 0;
  bool eof = false;
  for (;;) {
    auto first = buf.begin() + static_cast<std::ptrdiff_t>(start);
    auto last = buf.begin() + static_cast<std::ptrdiff_t>(end);
    if (auto nl = std::find(first, last, '\n'); nl != last) {
      const auto length = static_cast<std::size_t>(nl - first);
      std::string_view line(buf.data() + start, length);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      onLine(line);
      start += length + 1;
      continue;
    }
    if (eof) {
      // The loop gets here only once no line feed is left, so what remains is one unterminated
      // line, and start < end makes back() valid.
      if (start < end) {
        std::string_view line(buf.data() + start, end - start);
        if (line.back() == '\r') line.remove_suffix(1);
        onLine(line);
      }
      return okStatus();
    }
    // Moving the unfinished line to the front comes before the size check, so the buffer counts as
    // full only when a single line fills all of it.
    if (start > 0) {
      std::copy(buf.begin() + static_cast<std::ptrdiff_t>(start), buf.begin() + static_cast<std::ptrdiff_t>(end),
                buf.begin());
      end -= start;
      start = 0;
    }
    if (end == buf.size()) {
      if (buf.size() >= kMaxActivityLineBytes) {
        return Error::other("reading " + path.string() + ": line longer than 64 KiB");
      }
      // Doubles from 4096 to 8192, 16384 and so on, with the last step cut to the cap.
      buf.resize(std::min(buf.size() * 2, kMaxActivityLineBytes));
    }
    // Once limit is used up, want is 0 and read() is skipped, which ends the loop as an end of
    // file does. With 4096 bytes free and 100 left of the limit, 100 are asked for.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size() - end, limit));
    const ssize_t n = want == 0 ? 0 : ::read(fd, buf.data() + end, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::other(systemError("reading", path, errno));
    }
    if (n == 0) eof = true;
    end += static_cast<std::size_t>(n);
    limit -= static_cast<std::uint64_t>(n);
  }
}

// The position of a name is the number the switch in decodeLocalLine() receives, so the two must
// change together; t takes the default branch.
constexpr std::array<std::string_view, 4> kLocalFields = {"kind", "tool", "session", "t"};

Status decodeLocalLine(std::string_view text, LocalActivityLine& line) {
  auto root = json::parse(text);
  if (!root.ok()) return root.error();
  return json::decodeObject(*root, "activity line", kLocalFields, [&](int field, json::Element v) -> Status {
    switch (field) {
      case 0: return json::readString(v, "kind", line.kind);
      case 1: return json::readString(v, "tool", line.tool);
      case 2: return json::readString(v, "session", line.session);
      default: return json::readTime(v, "t", line.t);
    }
  });
}

bool acceptedKind(std::string_view kind) {
  return std::find(kLocalActivityKinds.begin(), kLocalActivityKinds.end(), kind) != kLocalActivityKinds.end();
}

constexpr std::array<std::string_view, 3> kSharedFields = {"kind", "text", "t"};

Status decodeActivityLine(json::Element value, ActivityLine& line) {
  return json::decodeObject(value, "activity line", kSharedFields, [&](int field, json::Element v) -> Status {
    switch (field) {
      case 0: return json::readString(v, "kind", line.kind);
      case 1: return json::readString(v, "text", line.text);
      default: return json::readTime(v, "t", line.t);
    }
  });
}

template <class T>
nlohmann::ordered_json listOrNull(const std::optional<std::vector<T>>& lines) {
  if (!lines) return nullptr;
  auto out = nlohmann::ordered_json::array();
  for (const T& line : *lines) out.push_back(toJson(line));
  return out;
}

}  // namespace

nlohmann::ordered_json toJson(const LocalActivityLine& line) {
  nlohmann::ordered_json j;
  j["kind"] = line.kind;
  if (!line.tool.empty()) j["tool"] = line.tool;
  j["session"] = line.session;
  j["t"] = line.t.format();
  return j;
}

nlohmann::ordered_json toJson(const ActivityLine& line) {
  nlohmann::ordered_json j;
  j["kind"] = line.kind;
  j["text"] = line.text;
  j["t"] = line.t.format();
  return j;
}

nlohmann::ordered_json toJson(const std::optional<std::vector<LocalActivityLine>>& lines) {
  return listOrNull(lines);
}

nlohmann::ordered_json toJson(const std::optional<std::vector<ActivityLine>>& lines) {
  return listOrNull(lines);
}

Result<std::optional<std::vector<LocalActivityLine>>> Board::LocalActivity(std::string_view session) const {
  if (home().empty()) return Error::other("can't find the home directory");
  const std::filesystem::path path = home() / ".varko" / "hooks" / "activity.jsonl";

  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    // A missing file gives an empty list, which becomes [], while a file without a usable line for
    // this session leaves lines unset and becomes null.
    if (errno == ENOENT) return std::optional<std::vector<LocalActivityLine>>(std::in_place);
    return Error::other(systemError("opening", path, errno));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Error::other(systemError("reading", path, errno));
  // A FIFO would hang the read and a device such as /dev/zero never end it.
  if (!S_ISREG(st.st_mode)) return Error::other("reading " + path.string() + ": not a regular file");

  std::optional<std::vector<LocalActivityLine>> lines;
  // The size from fstat is the limit, so lines appended after it was taken wait for the next call.
  Status read = forEachLine(file.get(), path, static_cast<std::uint64_t>(st.st_size), [&](std::string_view text) {
    LocalActivityLine line;
    if (!decodeLocalLine(text, line).ok()) return;
    if (line.session != session || line.t.isZero() || !acceptedKind(line.kind)) return;
    if (!lines) lines.emplace();
    lines->push_back(std::move(line));
  });
  if (!read.ok()) return read.error();

  if (lines) {
    // Newest first, then cut, so the limit drops the oldest lines. Being stable, the sort keeps
    // lines with the same time in file order.
    std::stable_sort(lines->begin(), lines->end(),
                     [](const LocalActivityLine& a, const LocalActivityLine& b) { return a.t > b.t; });
    if (lines->size() > kLocalActivityLimit) lines->resize(kLocalActivityLimit);
  }
  return lines;
}

Result<std::optional<std::vector<ActivityLine>>> Board::Activity(std::string_view session) const {
  // An unescaped & in the session would start another parameter, so it goes through queryEscape().
  auto reply = call("GET", "/coordination/activity?limit=200&session=" + queryEscape(session));
  if (!reply.ok()) return reply.error();
  auto root = json::parse(*reply);
  if (!root.ok()) return root.error();

  std::optional<std::vector<ActivityLine>> lines;
  static constexpr std::array<std::string_view, 1> kReply = {"activity"};
  Status s = json::decodeObject(*root, "activity reply", kReply, [&](int, json::Element list) -> Status {
    // A later "activity" key replaces an earlier one.
    std::vector<ActivityLine> fresh;
    Status each = json::decodeArray(list, "activity", [&](json::Element item) -> Status {
      ActivityLine line;
      if (Status d = decodeActivityLine(item, line); !d.ok()) return d;
      fresh.push_back(std::move(line));
      return okStatus();
    });
    // Set only after the whole list has decoded, so lines never holds part of one.
    if (each.ok()) lines = std::move(fresh);
    return each;
  });
  if (!s.ok()) return s.error();
  return lines;
}

Result<bool> Board::ShareActivity() const {
  auto reply = call("GET", "/coordination/settings");
  if (!reply.ok()) return reply.error();
  auto root = json::parse(*reply);
  if (!root.ok()) return root.error();
  // Stays false when the reply decodes without setting it, so sharing then reads as off.
  bool on = false;
  static constexpr std::array<std::string_view, 1> kReply = {"share_activity"};
  Status s = json::decodeObject(*root, "settings", kReply,
                                [&](int, json::Element v) { return json::readBool(v, "share_activity", on); });
  if (!s.ok()) return s.error();
  return on;
}

Status Board::SetShareActivity(bool on) const {
  nlohmann::ordered_json body;
  body["share_activity"] = on;
  // Only the success of the call is checked; the body of the reply is not looked at.
  auto reply = call("PUT", "/coordination/settings", body);
  if (!reply.ok()) return reply.error();
  return okStatus();
}

}  // namespace varko
