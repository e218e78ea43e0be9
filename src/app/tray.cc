#include "app/tray.h"

#include <algorithm>
#include <string>

#include "shell/data.h"

namespace varko::app {

std::unique_ptr<shell::StatusItem> newTray(shell::Application& app, std::function<void()> showBoard) {
  const std::string openBoard(kOpenBoardAction);
  app.addAction(openBoard, std::move(showBoard));
  auto item = app.createStatusItem();
  item->setTooltip("Varko");
  item->setTemplateImage(shell::data::statusBarTemplatePng());
  item->setMenu({shell::MenuEntry::forAction("Open board", openBoard), shell::MenuEntry::makeSeparator(),
                 shell::MenuEntry::forAction("Quit Varko", "quit", "CmdOrCtrl+Q")});
  return item;
}

void updateTray(shell::StatusItem& item, const std::optional<std::vector<Agent>>& agents) {
  static const std::vector<Agent> none;
  const std::vector<Agent>& list = agents ? *agents : none;
  const int working = countState(list, "working");
  const int waiting = countState(list, "waiting for you");
  item.setLabel(waiting > 0 ? std::to_string(waiting) : "");
  item.setTooltip("Varko: " + std::to_string(working) + " working, " + std::to_string(waiting) +
                  " waiting for you");
}

int countState(const std::vector<Agent>& agents, std::string_view state) {
  return static_cast<int>(
      std::count_if(agents.begin(), agents.end(), [&](const Agent& a) { return a.state == state; }));
}

}  // namespace varko::app
