// Prints the dispatcher's operations as JSON, [{"name": ..., "args": ["integer", ...]}, ...],
// for the page's test that its typed table lists the same ones.
#include <iostream>

#include "bridge/dispatcher.h"

int main() {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& op : varko::bridge::Dispatcher::operations()) {
    nlohmann::ordered_json args = nlohmann::ordered_json::array();
    for (std::string_view kind : op.args) args.push_back(std::string(kind));
    out.push_back({{"name", op.name}, {"args", std::move(args)}});
  }
  std::cout << out.dump(2) << "\n";
}
