// The board in a few words, as the status-bar item and varko-status say it: the counts,
// one waiting agent on one line, and how long notifications are paused.
//
// Thread-safety: pure functions (pauseText reads the local time zone).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "core/snapshot.h"
#include "core/timefmt.h"

namespace varko {

// The longest line for one waiting agent, in characters.
inline constexpr std::size_t kWaitingLabelWidth = 56;

// How many agents have exactly this state (byte for byte).
int countState(const std::vector<Agent>& agents, std::string_view state);

// "Varko: N working, M waiting for you".
std::string countsText(const std::vector<Agent>& agents);

// The command the agent waits to have approved: the rest of its task after "Approve: "
// while it is "waiting for you"; otherwise empty.
std::string approvalOf(const Agent& agent);

// A waiting agent on one line: its session, then " — " and the command awaiting approval
// or else its task (line breaks as spaces), shortened with "…" to kWaitingLabelWidth
// characters.
std::string waitingLabel(const Agent& agent);

// When the pause ends: "until 14:05", "until tomorrow 08:00", "until 2026-12-20 08:00"
// (local time) or "until resumed"; empty when notifications are not paused at `now`.
std::string pauseText(const Settings& settings, const Time& now);

// What the item's tooltip adds while paused: " · notifications paused " + pauseText.
std::string pauseSuffix(std::string_view pause);

}  // namespace varko
