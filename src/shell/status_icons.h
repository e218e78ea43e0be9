// The status-bar item's icons: every name the item can show and its picture as SVG.
//
// Hosts cache an item's icon by name, so every picture has a name of its own: the glyph,
// the glyph's count of waiting agents ("1" to "9", "9+" above nine), and the two states
// in which the board is not fresh (offline, signed out), which show no count. Each comes
// in two variants: symbolic, drawn in one colour that bars replace with their own, and a
// badge drawn as it is (white on the brand's colour, legible on dark and light bars).
// Digits are drawn as whole pixels of a 16-pixel grid, so they stay sharp at 16 and 32
// pixels; the symbolic count is cut out of a filled square, so it reads in any colour.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "shell/status_item.h"

namespace varko::shell {

inline constexpr const char* kStatusIconPrefix = "dev.varko.Varko.status";

// "dev.varko.Varko.status", then "-waiting-N" (N 1 to 9, or "9plus") for a count above
// 0 without a mark, "-offline" or "-signed-out" for a mark, then "-symbolic" for the
// symbolic variant. A count of 0 or less shows the glyph alone.
std::string statusIconName(bool symbolic, int count, StatusMark mark);

struct StatusIcon {
  std::string name;  // as statusIconName gives it
  std::string svg;
};

// Every icon statusIconName can name, each once.
std::vector<StatusIcon> statusIcons();

}  // namespace varko::shell
