#include "app/page_calls.h"

#include <string>
#include <utility>

#include "bridge/dispatcher.h"

namespace varko::app {

namespace {

struct PageCalls {
  explicit PageCalls(std::shared_ptr<Board> b) : board(std::move(b)) {}
  std::shared_ptr<Board> board;
  bridge::Dispatcher dispatcher{*board};
};

}  // namespace

std::shared_ptr<shell::BridgeHandler> boardBridge(std::shared_ptr<Board> board) {
  auto calls = std::make_shared<PageCalls>(std::move(board));
  return shell::bridgeHandler([calls](std::string name, std::string args, shell::BridgeReply reply) {
    bridge::Outcome outcome = calls->dispatcher.call(name, args);
    if (outcome.ok()) {
      reply.resolve(bridge::dumpJson(outcome.result));
    } else {
      reply.reject(std::move(outcome.kind), std::move(outcome.message));
    }
  });
}

}  // namespace varko::app
