// Board's conflicts operations: the service's events and the report over them and the
// hook log, which Board keeps behind an incomplete type so that board.h stays light.
#include <optional>
#include <span>

#include "core/board.h"
#include "core/conflicts.h"
#include "core/conflicts_builder.h"
#include "core/escape.h"
#include "core/hook_log.h"

namespace varko {

void Board::HookLogDelete::operator()(HookLog* log) const { delete log; }

std::unique_ptr<HookLog, Board::HookLogDelete> Board::makeHookLog() {
  return std::unique_ptr<HookLog, HookLogDelete>(new HookLog);
}

Result<std::vector<Event>> Board::remoteEvents(Time start) const {
  // Whole seconds in UTC: the fraction is dropped, not rounded.
  const std::string since = Time::fromUnix(start.unixSeconds(), 0, 0).format();
  auto reply = call("GET", "/coordination/events?limit=2000&since=" + queryEscape(since));
  if (!reply.ok()) return reply.error();
  return parseRemoteEvents(*reply);
}

varko::Conflicts Board::Conflicts(std::int64_t hours) const {
  const Duration window = conflictsWindow(hours);
  const Time windowStart = now().plus(-window);

  // The service's events first: they come first in the report's list, and the earliest
  // of them decides which local events are left out.
  auto remote = remoteEvents(windowStart);
  const SnapshotPtr snapshot = Agents();  // immutable once stored: safe to read unlocked
  std::span<const FileLease> leases;
  if (snapshot->files) leases = *snapshot->files;
  std::optional<Time> earliestRemote;
  if (remote.ok()) {
    for (const Event& e : *remote) {
      if (!earliestRemote || e.t < *earliestRemote) earliestRemote = e.t;
    }
  }

  // `now` is read once the hook log is read, so an event logged during the call counts.
  auto build = [&](const HookLogEvents* local) {
    ConflictsBuilder builder(leases, now(), window);
    if (remote.ok()) {
      for (const Event& e : *remote) builder.add(e);
    }
    if (local) builder.add(*local, earliestRemote);
    return std::move(builder).finish();
  };
  varko::Conflicts report;
  if (home().empty()) {
    report = build(nullptr);
  } else {
    hookLog_->read(hookLogPath(home()), [&](const HookLogEvents* local) { report = build(local); });
  }
  report.since = report.since.local();
  return report;
}

}  // namespace varko
