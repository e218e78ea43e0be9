/*
 * Builds the text of a waiting agent's notification and hands it to the desktop's notification
 * service. A failed start sets one flag, and the stop, the permission request and each post check
 * it first, so none of them reaches a service that did not start. Failures end as log lines,
 * except that of a stop, which goes back to the caller.
 */
#include "app/notify.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/log.h"

namespace varko::app {

shell::Notification waitingNotification(const Agent& agent, std::string_view os) {
  shell::Notification n;
  // The click handler in main.cc strips this prefix to get the session back, so the two must
  // change together.
  n.id = "waiting-" + agent.session;
  n.subtitle = agent.repo;
  const std::string command = approvalOf(agent);
  // With no command to approve, repository "web" and task "tests" give the body "web — tests";
  // without a task it is "web" alone.
  if (command.empty()) {
    n.title = agent.session + " is " + std::string(kWaitingState);
    n.body = agent.task.empty() ? agent.repo : agent.repo + " \u2014 " + agent.task;
  } else {
    n.title = agent.session + " asks to run";
    n.body = command + "\nApprove on your phone or in its terminal.";
    // Windows shows no subtitle line, so the repository leads the body there.
    if (os == "windows" && !agent.repo.empty()) n.body = agent.repo + ": " + n.body;
  }
  return n;
}

Notifier::Notifier(std::shared_ptr<shell::NotificationService> service) : service_(std::move(service)) {}

shell::ErrorText Notifier::ServiceStartup() {
  if (auto err = service_->start()) {
    off_ = true;
    logRecord(LogLevel::warn, "notifications unavailable", {{"err", *err}});
  }
  return std::nullopt;
}

shell::ErrorText Notifier::ServiceShutdown() {
  if (off_) return std::nullopt;
  return service_->stop();
}

void Notifier::askPermission() {
  if (off_) return;
  // The answer may come on another thread, and after a time-out nobody waits for it any
  // more: the state it writes to is shared with the callback.
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool granted = false;
    shell::ErrorText error;
  };
  auto answer = std::make_shared<Answer>();
  service_->requestAuthorization([answer](bool granted, shell::ErrorText error) {
    std::lock_guard lock(answer->mu);
    answer->done = true;
    answer->granted = granted;
    answer->error = std::move(error);
    answer->cv.notify_all();
  });
  // Locked only after the request, so a callback that runs at once on this thread does not
  // deadlock; the wait tests `done` before sleeping, so such an early answer is not missed.
  std::unique_lock lock(answer->mu);
  if (!answer->cv.wait_for(lock, kPermissionTimeout, [&] { return answer->done; })) {
    answer->error = "no answer to the permission request";
  }
  if (answer->done && answer->granted && !answer->error) return;
  logRecord(LogLevel::warn, "notifications not allowed", {{"err", answer->error.value_or("")}});
}

void Notifier::sendWaiting(const Agent& agent) {
  if (off_) return;
  if (silenced_ && silenced_(agent)) return;
  if (auto err = service_->post(waitingNotification(agent, kPlatform))) {
    logRecord(LogLevel::warn, "notify", {{"err", *err}});
  }
}

}  // namespace varko::app
