// A writer that appends to a file each time the file is read, for tests of readers that
// must stop at the size the file had when their read began. Reacting to reads (inotify
// IN_ACCESS) rather than racing the reader keeps the test free of timing: a reader that
// chases the file meets new bytes at every read and takes all `maxChunks` chunks.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace varko::testing {

class GrowOnRead {
 public:
  GrowOnRead(const std::filesystem::path& path, std::string chunk, int maxChunks = 64)
      : fd_(inotify_init1(IN_CLOEXEC)) {
    inotify_add_watch(fd_, path.c_str(), IN_ACCESS);
    thread_ = std::thread([this, path, chunk = std::move(chunk), maxChunks] {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      char events[4096];
      for (int i = 0; i < maxChunks && !stop_;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        if (::read(fd_, events, sizeof events) <= 0) continue;
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())).flush();
        ++i;
        ++appended_;
      }
    });
  }
  ~GrowOnRead() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int appended() const { return appended_; }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int> appended_{0};
  std::thread thread_;
};

}  // namespace varko::testing
