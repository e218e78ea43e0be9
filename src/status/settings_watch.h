// Follows the settings file of the desktop program (core/settings.h) for a program that
// only reads it: reads it at start, again whenever it changes, and says so again when a
// pause ends, so a status line shows "paused" exactly while a pause lasts.
//
// The desktop program writes the file whole (a temporary file, then a rename), so the
// watch is on its folder (inotify), and only events naming the file count. While the
// folder is missing, the nearest existing folder above it is watched for its creation.
// Idle, the thread sleeps in poll() without a timeout, or until the pause's end.
//
// Thread-safety: construct and destroy on one thread; onChange runs on the watch's own
// thread, the first time before the constructor returns.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "core/settings.h"
#include "core/timefmt.h"

namespace varko::status {

class SettingsWatch {
 public:
  using OnChange = std::function<void(const Settings&)>;

  // An empty path: defaults, reported once, and no watching.
  SettingsWatch(std::string path, OnChange onChange, Clock clock = Time::now);
  ~SettingsWatch();
  SettingsWatch(const SettingsWatch&) = delete;
  SettingsWatch& operator=(const SettingsWatch&) = delete;

 private:
  void run(Settings current);
  Settings read() const;
  void watchFolder();

  const std::string path_;
  const std::string folder_;
  const std::string name_;
  const OnChange onChange_;
  const Clock clock_;
  int inotify_ = -1;
  int stop_ = -1;           // an eventfd the destructor writes
  int watch_ = -1;          // on folder_ or, while it is missing, on a folder above it
  bool onFolder_ = false;   // watch_ is on folder_
  std::thread thread_;
};

}  // namespace varko::status
