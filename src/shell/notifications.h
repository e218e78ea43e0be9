// The platform's user notifications.
//
// One live notification per id: posting again with an id that is showing replaces it.
// The response handler receives the id of the notification the user clicked.
// start/stop/post may be called from any thread (the work runs on the main thread);
// requestAuthorization may be called from any thread except the main one if it must wait.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/log.h"

namespace varko::shell {

// An error's text; empty on success.
using ErrorText = std::optional<std::string>;

struct Notification {
  std::string id;
  std::string title;
  std::string subtitle;  // where there is no subtitle line: see bodyWithSubtitle
  std::string body;      // plain text
};

// The body as a server without a subtitle line shows it: the subtitle on a first line of
// its own, unless the body already begins with it (then it would say it twice).
std::string bodyWithSubtitle(const Notification& n);

class NotificationService {
 public:
  virtual ~NotificationService() = default;

  // Connects to the system's notification server; an error when there is none.
  virtual ErrorText start() = 0;
  virtual ErrorText stop() = 0;
  // Calls done exactly once with the user's answer or the request's error; it may run
  // before this returns and on any thread.
  virtual void requestAuthorization(std::function<void(bool granted, ErrorText error)> done) = 0;
  virtual ErrorText post(const Notification& n) = 0;
  // Runs on the main thread with the notification's id whenever the user responds to one.
  virtual void setResponseHandler(std::function<void(const std::string& id)> handler) = 0;
};

// The platform's notification service for an application of the given display name.
// Notifications carry the application's icon and desktop entry, both named appId.
// Where the platform's server may come and go (freedesktop), the service follows it: it
// logs one warning when the server goes (or is missing at start), one line when it comes
// back, and meanwhile drops postings without an error.
std::shared_ptr<NotificationService> newNotificationService(std::string appName, std::string appId = {},
                                                            LogSink log = {});

}  // namespace varko::shell
