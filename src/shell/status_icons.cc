#include "shell/status_icons.h"

#include <array>
#include <string_view>

namespace varko::shell {
namespace {

// The product's glyph on a 16-unit canvas: a ring, a centre dot, a tick above and below.
constexpr std::string_view kGlyph =
    R"(<path fill-rule="evenodd" d="M8 2a6 6 0 1 0 0 12A6 6 0 1 0 8 2Zm0 1.8a4.2 4.2 0 1 1 0 8.4 4.2 4.2 0 1 1 0-8.4Z"/>)"
    R"(<circle cx="8" cy="8" r="2"/><rect x="7" y="0" width="2" height="4" rx="1"/>)"
    R"(<rect x="7" y="12" width="2" height="4" rx="1"/>)";

constexpr std::string_view kSymbolicColour = "#bebebe";  // the colour bars replace
constexpr std::string_view kBrand = "#5f5ddc";
constexpr std::string_view kMuted = "#6c6c7a";  // the badge while the board is not fresh

// Digits of three by five cells, rows top to bottom, '#' filled.
constexpr std::array<std::array<std::string_view, 5>, 10> kDigits = {{
    {"###", "#.#", "#.#", "#.#", "###"},
    {".#.", "##.", ".#.", ".#.", "###"},
    {"###", "..#", "###", "#..", "###"},
    {"###", "..#", "###", "..#", "###"},
    {"#.#", "#.#", "###", "..#", "..#"},
    {"###", "#..", "###", "..#", "###"},
    {"###", "#..", "###", "#.#", "###"},
    {"###", "..#", "..#", "..#", "..#"},
    {"###", "#.#", "###", "#.#", "###"},
    {"###", "#.#", "###", "..#", "###"},
}};
constexpr std::array<std::string_view, 3> kPlus = {".#.", "###", ".#."};

// The filled cells of `rows` as path rectangles, each row's runs merged; no two overlap,
// so they cut clean holes in an even-odd path. Cells are 2 units, from (x, y).
template <std::size_t N>
std::string cells(const std::array<std::string_view, N>& rows, int x, int y) {
  std::string d;
  for (std::size_t r = 0; r < N; ++r) {
    const std::string_view row = rows[r];
    for (std::size_t c = 0; c < row.size();) {
      if (row[c] != '#') {
        ++c;
        continue;
      }
      std::size_t end = c;
      while (end < row.size() && row[end] == '#') ++end;
      const int left = x + 2 * static_cast<int>(c), top = y + 2 * static_cast<int>(r);
      d += "M" + std::to_string(left) + " " + std::to_string(top) + "h" + std::to_string(2 * (end - c)) +
           "v2h-" + std::to_string(2 * (end - c)) + "Z";
      c = end;
    }
  }
  return d;
}

// The count's shapes: one digit in the middle, or "9" and a "+" beside it.
std::string countCells(int count) {
  if (count > 9) return cells(kDigits[9], 1, 3) + cells(kPlus, 9, 5);
  return cells(kDigits[static_cast<std::size_t>(count)], 5, 3);
}

constexpr std::string_view kSquare = "M3 0h10a3 3 0 0 1 3 3v10a3 3 0 0 1-3 3H3a3 3 0 0 1-3-3V3a3 3 0 0 1 3-3Z";

std::string svg(std::string_view body) {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)" +
         std::string(body) + "</svg>\n";
}

// The glyph dimmed, with a slash across it (offline) or a bar in a corner disc (signed out).
std::string markShapes(StatusMark mark, std::string_view colour, std::string_view cutColour) {
  std::string out = R"(<g opacity=".45">)" + std::string(kGlyph) + "</g>";
  if (mark == StatusMark::offline) {
    // A cut in the background's colour keeps the slash apart from the glyph.
    if (!cutColour.empty()) {
      out += R"(<path stroke=")" + std::string(cutColour) +
             R"(" stroke-width="3.5" stroke-linecap="round" fill="none" d="M3 13 13 3"/>)";
    }
    out += R"(<path fill=")" + std::string(colour) +
           R"(" d="M2.3 12.3 12.3 2.3a1 1 0 0 1 1.4 1.4L3.7 13.7a1 1 0 0 1-1.4-1.4Z"/>)";
  } else {
    out += R"(<path fill=")" + std::string(colour) +
           R"(" fill-rule="evenodd" d="M12 8a4 4 0 1 1 0 8 4 4 0 1 1 0-8ZM9.5 11.2h5v1.6h-5Z"/>)";
  }
  return out;
}

std::string picture(bool symbolic, int count, StatusMark mark) {
  if (symbolic) {
    const std::string fill = R"(fill=")" + std::string(kSymbolicColour) + R"(")";
    if (mark != StatusMark::none) {
      return svg("<g " + fill + ">" + markShapes(mark, kSymbolicColour, {}) + "</g>");
    }
    if (count > 0) {
      return svg("<path " + fill + R"( fill-rule="evenodd" d=")" + std::string(kSquare) + countCells(count) + R"("/>)");
    }
    return svg("<g " + fill + ">" + std::string(kGlyph) + "</g>");
  }
  if (mark != StatusMark::none) {
    return svg(R"(<path fill=")" + std::string(kMuted) + R"(" d=")" + std::string(kSquare) +
               R"svg("/><g fill="#ffffff" transform="translate(2 2) scale(0.75)">)svg" +
               markShapes(mark, "#ffffff", kMuted) + "</g>");
  }
  std::string body = R"(<path fill=")" + std::string(kBrand) + R"(" d=")" + std::string(kSquare) + R"("/>)";
  if (count > 0) {
    body += R"(<path fill="#ffffff" d=")" + countCells(count) + R"("/>)";
  } else {
    body += R"svg(<g fill="#ffffff" transform="translate(2 2) scale(0.75)">)svg" + std::string(kGlyph) + "</g>";
  }
  return svg(body);
}

}  // namespace

std::string statusIconName(bool symbolic, int count, StatusMark mark) {
  std::string name = kStatusIconPrefix;
  if (mark == StatusMark::offline) {
    name += "-offline";
  } else if (mark == StatusMark::signedOut) {
    name += "-signed-out";
  } else if (count > 9) {
    name += "-waiting-9plus";
  } else if (count > 0) {
    name += "-waiting-" + std::to_string(count);
  }
  if (symbolic) name += "-symbolic";
  return name;
}

std::vector<StatusIcon> statusIcons() {
  std::vector<StatusIcon> icons;
  for (bool symbolic : {false, true}) {
    for (int count = 0; count <= 10; ++count) {
      icons.push_back({statusIconName(symbolic, count, StatusMark::none), picture(symbolic, count, StatusMark::none)});
    }
    for (StatusMark mark : {StatusMark::offline, StatusMark::signedOut}) {
      icons.push_back({statusIconName(symbolic, 0, mark), picture(symbolic, 0, mark)});
    }
  }
  return icons;
}

}  // namespace varko::shell
