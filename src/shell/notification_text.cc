#include "shell/notifications.h"

namespace varko::shell {

std::string bodyWithSubtitle(const Notification& n) {
  if (n.subtitle.empty() || n.body == n.subtitle) return n.body;
  // The body leads with the subtitle as a word of its own ("shop — fix the cart").
  if (n.body.starts_with(n.subtitle)) {
    char next = n.body[n.subtitle.size()];
    if (next == ' ' || next == ':' || next == '\n') return n.body;
  }
  return n.subtitle + "\n" + n.body;
}

}  // namespace varko::shell
