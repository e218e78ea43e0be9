// DemoFleet: a simulated fleet of agents that keeps a dev service's state alive: agents in
// three repositories change state, claim and release files, wait for the user or for a
// command approval, clash over files, answer messages, and write the local hook files under
// a home directory.
//
// Deterministic for a seed: every choice comes from one std::mt19937 and a simulated clock
// that only advance() moves. Thread-safe: advance() and onIntent() may be called from any
// thread; calls are serialised by the fleet's own mutex (taken before the store's).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rfc3339.h"
#include "store.h"

namespace varko::dev {

class DemoFleet {
 public:
  struct Config {
    std::uint32_t seed = 1;
    std::chrono::sys_seconds start;    // the simulated clock's first reading
    std::filesystem::path home;        // hook files go under home/.varko/hooks; empty: none
    bool wallClockStamps = false;      // stamp records with the real clock, not the simulated one
  };

  DemoFleet(Store& store, Config config);
  ~DemoFleet();

  // Runs the fleet forward in steps of one simulated second.
  void advance(std::chrono::seconds by);
  // A message arrived for an inbox; a fleet agent answers it a little later.
  void onIntent(const Json& intent);
  std::chrono::sys_seconds now() const;

  struct Agent;

 private:
  void seed();
  void step();
  void act(Agent& a);
  void publishClaims();
  void clash(Agent& a, const std::string& resource, const Agent* holder);
  void localActivity(const Agent& a, const std::string& kind, const std::string& tool = {});
  void sharedActivity(const Agent& a, const std::string& kind, const std::string& text);
  void appendLine(const std::filesystem::path& file, const Json& line);
  SysTime stamp(std::chrono::seconds ago = std::chrono::seconds(0)) const;
  std::uint32_t pick(std::uint32_t n);
  bool chance(double p);

  Store& store_;
  Config config_;
  mutable std::mutex mu_;
  std::mt19937 rng_;                          // guarded by mu_
  std::chrono::sys_seconds now_;              // guarded by mu_
  std::vector<std::unique_ptr<Agent>> agents_;  // guarded by mu_
  struct PendingReply {
    std::chrono::sys_seconds at;
    std::string session;
    std::string message;
  };
  std::vector<PendingReply> replies_;         // guarded by mu_
  std::uint64_t memorySeq_ = 0;               // guarded by mu_
};

}  // namespace varko::dev
