// Captures the structured log's lines, without their date and time, while it lives.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace varko::testing {

class LogCapture {
 public:
  LogCapture() {
    setLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      // "2026/12/15 13:26:50 WARN notify err=..." -> "WARN notify err=..."
      std::string text(line);
      std::size_t cut = text.find(' ', text.find(' ') + 1);
      lines_.push_back(cut == std::string::npos ? text : text.substr(cut + 1));
    });
  }
  ~LogCapture() { setLogSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace varko::testing
