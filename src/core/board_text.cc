#include "core/board_text.h"

#include <algorithm>
#include <ctime>

namespace varko {
namespace {

constexpr std::string_view kApprovePrefix = "Approve: ";
constexpr std::string_view kEllipsis = "\u2026";

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One line: control characters (line breaks, tabs) become spaces, runs of spaces one.
std::string oneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool space = static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7F;
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::size_t characters(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !continuation(c); }));
}

// At most `width` characters, the last of them "…" when anything was cut. The cut falls
// at the end of a word, so a screen reader (and an eye) never meets half a word; only a
// word longer than half the width (a path, a command) is cut inside. Never splits a
// character's bytes.
std::string shorten(std::string_view s, std::size_t width) {
  if (characters(s) <= width) return std::string(s);
  std::size_t kept = 0, end = 0, wordEnd = 0, wordEndKept = 0;
  while (end < s.size()) {
    std::size_t next = end + 1;
    while (next < s.size() && continuation(static_cast<unsigned char>(s[next]))) ++next;
    if (kept + 1 >= width) break;
    if (s[end] == ' ' && kept > 0 && s[end - 1] != ' ') {
      wordEnd = end;
      wordEndKept = kept;
    }
    ++kept;
    end = next;
  }
  const bool inWord = end < s.size() && s[end] != ' ' && end > 0 && s[end - 1] != ' ';
  if (inWord && wordEnd > 0 && wordEndKept * 2 >= width) end = wordEnd;
  std::string out(s.substr(0, end));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + std::string(kEllipsis);
}

std::tm localTm(const Time& t) {
  std::time_t secs = static_cast<std::time_t>(t.unixSeconds());
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

std::string formatTm(const std::tm& tm, const char* format) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// Days from the civil date of `a` to that of `b`.
long dayDifference(std::tm a, std::tm b) {
  a.tm_hour = b.tm_hour = 12;
  a.tm_min = b.tm_min = a.tm_sec = b.tm_sec = 0;
  a.tm_isdst = b.tm_isdst = -1;
  const double seconds = std::difftime(std::mktime(&b), std::mktime(&a));
  return static_cast<long>(seconds >= 0 ? (seconds + 43200) / 86400 : (seconds - 43200) / 86400);
}

}  // namespace

int countState(const std::vector<Agent>& agents, std::string_view state) {
  return static_cast<int>(
      std::count_if(agents.begin(), agents.end(), [&](const Agent& a) { return a.state == state; }));
}

std::string countsText(const std::vector<Agent>& agents) {
  return "Varko: " + std::to_string(countState(agents, "working")) + " working, " +
         std::to_string(countState(agents, kWaitingState)) + " " + std::string(kWaitingState);
}

std::string approvalOf(const Agent& agent) {
  if (agent.state != kWaitingState || !agent.task.starts_with(kApprovePrefix)) return {};
  return agent.task.substr(kApprovePrefix.size());
}

std::string waitingLabel(const Agent& agent) {
  const std::string command = approvalOf(agent);
  const std::string detail = oneLine(command.empty() ? agent.task : command);
  const std::string session = shorten(oneLine(agent.session), kWaitingLabelWidth);
  if (detail.empty()) return session;
  const std::string head = session + " \u2014 ";
  const std::size_t room = kWaitingLabelWidth > characters(head) ? kWaitingLabelWidth - characters(head) : 0;
  // A name that fills the width leaves a little room for what the agent waits for.
  return head + shorten(detail, std::max<std::size_t>(room, 12));
}

std::string pauseText(const Settings& settings, const Time& now) {
  if (!settings.paused(now)) return {};
  if (settings.pausedUntilResumed) return "until resumed";
  const std::tm end = localTm(*settings.pausedUntil);
  const long days = dayDifference(localTm(now), end);
  if (days == 0) return "until " + formatTm(end, "%H:%M");
  if (days == 1) return "until tomorrow " + formatTm(end, "%H:%M");
  return "until " + formatTm(end, "%Y-%m-%d %H:%M");
}

std::string pauseSuffix(std::string_view pause) {
  return pause.empty() ? std::string() : " \u00b7 notifications paused " + std::string(pause);
}

}  // namespace varko
