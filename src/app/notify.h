// Waiting-agent notifications: the Notifier wraps the window shell's notification service,
// starts and stops it with the application, and posts one notification per agent that
// has started waiting for the user.
//
// Problems never stop the program: a service that cannot start turns the Notifier off
// (every later step is skipped), a refused permission or a failed post is one warning
// in the log. Clicking a notification is handled by whoever sets the service's response
// handler (start-up: it brings the board forward).
//
// Thread-safety: ServiceStartup runs before the other members are used (the shell starts
// services before anything else runs); afterwards askPermission, sendWaiting and
// ServiceShutdown may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/notifications.h"
#include "core/board_text.h"
#include "core/snapshot.h"

namespace varko::app {

// The operating system this build posts notifications on, as waitingNotification names it.
inline constexpr std::string_view kPlatform = "linux";

// How long askPermission waits for the user's answer before it gives up.
inline constexpr std::chrono::minutes kPermissionTimeout{3};

// The notification for an agent that has started waiting: identifier "waiting-" + session,
// title, subtitle (the repository) and body. `os` is "darwin", "windows", "linux", ...;
// only "windows" puts the repository in front of an approval's body.
shell::Notification waitingNotification(const Agent& agent, std::string_view os);

class Notifier {
 public:
  explicit Notifier(std::shared_ptr<shell::NotificationService> service);
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // The wrapped service, for its response handler. Its start and stop belong to
  // ServiceStartup and ServiceShutdown.
  shell::NotificationService& service() { return *service_; }

  // Starts the service; on failure logs "notifications unavailable" and turns the
  // Notifier off. Always succeeds, so the application starts without notifications.
  shell::ErrorText ServiceStartup();
  // Stops the service unless the Notifier is off; returns the service's result.
  shell::ErrorText ServiceShutdown();

  // Asks the user once for permission and waits for the answer (at most
  // kPermissionTimeout). A refusal or failure logs "notifications not allowed"; later
  // notifications are still attempted.
  void askPermission();

  // Posts waitingNotification(agent, kPlatform), unless the silencer leaves it out; a
  // failure logs "notify". Nothing is retried.
  void sendWaiting(const Agent& agent);

  // The user's wish for quiet: true for an agent whose notification is to be left out
  // (notifications paused, its repository muted). Set before the refresh loop starts.
  void setSilencer(std::function<bool(const Agent&)> silenced) { silenced_ = std::move(silenced); }

  bool off() const { return off_.load(); }

 private:
  std::shared_ptr<shell::NotificationService> service_;
  std::atomic<bool> off_{false};
  std::function<bool(const Agent&)> silenced_;
};

}  // namespace varko::app
