// Helpers shared by the hook-log suites: log lines, writing a log, and the oracle every
// kept state is checked against.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/conflicts.h"
#include "core/hook_log_reader.h"

namespace varko::testing {

inline std::string line(std::string_view session, std::string_view outcome = "deny", int second = 0) {
  char t[32];
  std::snprintf(t, sizeof t, "2026-03-01T10:%02d:%02dZ", second / 60, second % 60);
  return R"({"t":")" + std::string(t) + R"(","session":")" + std::string(session) + R"(","outcome":")" +
         std::string(outcome) + R"("})";
}

inline void write(const std::filesystem::path& p, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream(p, std::ios::binary | std::ios::out | mode) << bytes;
}

// What a fresh read of the whole file gives: the oracle for every kept state.
inline std::vector<Event> fresh(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return readEvents(in);
}

}  // namespace varko::testing
