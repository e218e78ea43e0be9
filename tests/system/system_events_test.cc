// The watcher's thread ends when its owner goes, however soon that is after the start: a
// program told to quit while it is still starting must not wait forever.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "system/system_events.h"

namespace {

TEST(SystemEvents, StopsAtOnceEvenRightAfterStarting) {
  // A hang fails the suite on its timeout. Many owners at once on a busy machine, so each
  // start's thread is at times cut off between its steps and the stop lands there.
  std::vector<std::thread> owners;
  for (int i = 0; i < 8; ++i) {
    owners.emplace_back([] {
      for (int round = 0; round < 150; ++round) varko::system::SystemEvents events([](std::string_view) {});
    });
  }
  for (auto& t : owners) t.join();
}

}  // namespace
