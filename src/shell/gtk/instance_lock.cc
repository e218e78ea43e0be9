/*
 * Decides by a non-blocking file lock which process is primary, and carries later launches to it
 * over a unix socket beside the lock file. acquire settles the folder and the role; the caller
 * then goes on to listen as primary or handOver as secondary. The lock descriptor stays open for
 * the object's lifetime, and that is what keeps the role. Only listen creates the service, so
 * destroying a secondary leaves the primary's socket alone.
 */
#include "shell/gtk/instance_lock.h"

#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varko::shell::gtk {
namespace {

// lstat doesn't follow a symbolic link, so a link to a directory fails S_ISDIR. No group or other
// bit may be set: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and fails.
bool ownedPrivateDir(const std::string& dir) {
  struct stat st{};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::string& id, std::string dir,
                                                    std::string& error) {
  if (dir.empty()) {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && ownedPrivateDir(runtime)) {
      dir = runtime;
    } else {
      // /tmp is shared: use a folder of our own that nobody else can have planted.
      dir = "/tmp/" + id + "-" + std::to_string(::getuid());
      // EEXIST is normal after an earlier run; the check below then judges the folder, whoever
      // made it.
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = sysError("can't create " + dir);
        return nullptr;
      }
      if (!ownedPrivateDir(dir)) {
        error = dir + " is not a private folder of this user";
        return nullptr;
      }
    }
  }
  std::unique_ptr<InstanceLock> lock(new InstanceLock);
  lock->lockPath_ = dir + "/" + id + ".lock";
  lock->socketPath_ = dir + "/" + id + ".sock";
  // O_CLOEXEC matters to the lock: a flock belongs to the open file, so a descriptor inherited by
  // a started program would hold it after this process ends.
  lock->fd_ = ::open(lock->lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock->fd_ < 0) {
    error = sysError("can't open " + lock->lockPath_);
    return nullptr;
  }
  // The kernel drops the lock when its holder dies, so a leftover lock file doesn't block the next
  // start.
  if (::flock(lock->fd_, LOCK_EX | LOCK_NB) == 0) {
    lock->role_ = Role::primary;
  } else if (errno == EWOULDBLOCK) {
    lock->role_ = Role::secondary;
  } else {
    error = sysError("can't lock " + lock->lockPath_);
    return nullptr;
  }
  return lock;
}

InstanceLock::~InstanceLock() {
  // The socket is unlinked while the lock is still held; after the release, the path could already
  // be a new primary's.
  if (service_) {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_signal_handlers_disconnect_by_data(service_, this);
    g_object_unref(service_);
    ::unlink(socketPath_.c_str());
  }
  // Closing the descriptor releases the lock; the file stays for the next primary.
  if (fd_ >= 0) ::close(fd_);
}

ErrorText InstanceLock::listen(std::function<void()> onActivate) {
  if (role_ != Role::primary) return std::string("not the primary instance");
  onActivate_ = std::move(onActivate);
  // Holding the lock, a socket left at the path can only be a dead primary's.
  ::unlink(socketPath_.c_str());
  service_ = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socketPath_.c_str());
  GError* err = nullptr;
  bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err);
  g_object_unref(address);
  if (!ok) {
    std::string text = err->message;
    g_error_free(err);
    return "can't listen on " + socketPath_ + ": " + text;
  }
  ::chmod(socketPath_.c_str(), 0600);
  g_signal_connect(service_, "incoming", G_CALLBACK(onIncoming), this);
  g_socket_service_start(service_);
  return std::nullopt;
}

gboolean InstanceLock::onIncoming(GSocketService*, GSocketConnection*, GObject*, gpointer data) {
  // The folder is private to this user, so any connection is a launch of ours.
  auto* self = static_cast<InstanceLock*>(data);
  // The connection itself is the signal; the line sent is not read.
  if (self->onActivate_) self->onActivate_();
  return FALSE;
}

ErrorText InstanceLock::handOver() {
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new(socketPath_.c_str());
  GError* err = nullptr;
  GSocketConnection* conn =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &err);
  g_object_unref(address);
  g_object_unref(client);
  if (!conn) {
    std::string text = err->message;
    g_error_free(err);
    return text;
  }
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  static const char line[] = "activate\n";
  // Nine bytes: sizeof counts the closing NUL, which is not sent.
  bool ok = g_output_stream_write_all(out, line, sizeof line - 1, nullptr, nullptr, &err);
  g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
  g_object_unref(conn);
  if (!ok) {
    std::string text = err->message;
    g_error_free(err);
    return text;
  }
  return std::nullopt;
}

}  // namespace varko::shell::gtk
