#include "runtime/runtime.h"

#include <string_view>
#include <utility>

#include "core/log.h"
#include "system/system_events.h"

namespace varko::runtime {

Runtime::Runtime(std::shared_ptr<Board> board, bridge::Quiet* quiet, RuntimeOptions options)
    : board_(std::move(board)),
      options_(options),
      executor_(options.local, options.service),
      dispatcher_(*board_, quiet, executor_) {}

Runtime::~Runtime() { stop(std::chrono::milliseconds::max()); }

void Runtime::start(OnSnapshot onSnapshot, const std::function<void()>& first) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    if (options_.watchSystem && !watcher_) {
      // After a wake from sleep or a network change, refresh and reconnect at once.
      watcher_ = std::make_unique<system::SystemEvents>([this](std::string_view why) {
        logRecord(LogLevel::info, "fresh start", {{"why", why}});
        fresh_.request();
      });
    }
  }
  refresh_.start(first ? first : [] {}, [this, onSnapshot = std::move(onSnapshot)](std::stop_token stop) {
    poll(*board_, onSnapshot, stop, {.timing = options_.timing, .fresh = &fresh_});
  });
}

bool Runtime::stop(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return true;
    stopped_ = true;
  }
  // A request to the service cannot be interrupted, and quitting must not wait for it.
  if (!executor_.shutdown(grace)) return false;
  refresh_.end();
  std::unique_ptr<system::SystemEvents> watcher;
  {
    std::lock_guard lock(mu_);
    watcher = std::move(watcher_);
  }
  return true;
}

}  // namespace varko::runtime
