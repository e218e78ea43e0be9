// Prints the host's side of the page contract as JSON, for the page's test that its
// tables list the same:
//   {"operations": [{"name": ..., "args": ["integer", ...]}, ...],
//    "events": [{"name": ..., "payload": "Snapshot"}, ...],
//    "pageEvents": [{"name": "state", "payload": "PageState"}]}
#include <iostream>

#include "bridge/dispatcher.h"
#include "bridge/events.h"

int main() {
  nlohmann::ordered_json operations = nlohmann::ordered_json::array();
  for (const auto& op : varko::bridge::Dispatcher::operations()) {
    nlohmann::ordered_json args = nlohmann::ordered_json::array();
    for (std::string_view kind : op.args) args.push_back(std::string(kind));
    operations.push_back({{"name", op.name}, {"args", std::move(args)}});
  }
  nlohmann::ordered_json events = nlohmann::ordered_json::array();
  for (const auto& event : varko::bridge::kEvents) {
    events.push_back({{"name", std::string(event.name)}, {"payload", std::string(event.payload)}});
  }
  nlohmann::ordered_json pageEvents = nlohmann::ordered_json::array();
  for (const auto& event : varko::bridge::kPageEvents) {
    pageEvents.push_back({{"name", std::string(event.name)}, {"payload", std::string(event.payload)}});
  }
  std::cout << nlohmann::ordered_json{{"operations", std::move(operations)},
                                      {"events", std::move(events)},
                                      {"pageEvents", std::move(pageEvents)}}
                   .dump(2)
            << "\n";
}
