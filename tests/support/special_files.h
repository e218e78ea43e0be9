// Things that stand where a program expects a regular file and that a naive read gets
// stuck on: a FIFO without a writer blocks for ever, /dev/zero never ends. A table for
// tests that loop over them.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <system_error>

namespace varko::testing {

struct SpecialFile {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;  // throws when it cannot
};

inline void makeFifo(const std::filesystem::path& p) {
  if (::mkfifo(p.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo " + p.string());
}

inline const SpecialFile kFifo{"a FIFO", makeFifo};
inline const SpecialFile kLinkToDevZero{
    "a link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }};
inline const SpecialFile kDirectory{
    "a directory", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); }};

}  // namespace varko::testing
