// Single instance without a session bus: a lock file and a unix socket in a private folder.
//
// The first process to take the lock is the primary and listens on the socket; a later
// process finds the lock taken, connects and writes one line, and the primary runs its
// activation callback on the main loop. Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/notifications.h"

namespace varko::shell::gtk {

class InstanceLock {
 public:
  enum class Role { primary, secondary };

  // dir empty: $XDG_RUNTIME_DIR when it is a folder we own, else /tmp/<id>-<uid> (made
  // 0700 and checked to be ours). On error returns null and sets error.
  static std::unique_ptr<InstanceLock> acquire(const std::string& id, std::string dir,
                                               std::string& error);
  ~InstanceLock();

  Role role() const { return role_; }

  // Primary: starts accepting hand-overs; onActivate runs on the main loop for each.
  ErrorText listen(std::function<void()> onActivate);
  // Secondary: asks the primary to come forward.
  ErrorText handOver();

 private:
  InstanceLock() = default;
  static gboolean onIncoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);

  Role role_ = Role::secondary;
  int fd_ = -1;
  std::string lockPath_, socketPath_;
  GSocketService* service_ = nullptr;
  std::function<void()> onActivate_;
};

}  // namespace varko::shell::gtk
