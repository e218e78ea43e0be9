#include "app/page_calls.h"

#include <string>
#include <utility>

#include "core/log.h"

namespace varko::app {

std::shared_ptr<shell::BridgeHandler> boardBridge(std::shared_ptr<PageCalls> calls) {
  return shell::bridgeHandler([calls](std::string name, std::string args, shell::BridgeReply reply,
                                      std::stop_token /*cancelled*/) {
    auto answer = std::make_shared<shell::BridgeReply>(std::move(reply));
    calls->dispatcher.post(std::move(name), std::move(args), [answer](bridge::Outcome outcome) {
      if (outcome.ok()) {
        answer->resolve(bridge::dumpJson(outcome.result));
      } else {
        answer->reject(std::move(outcome.kind), std::move(outcome.message));
      }
    });
  });
}

void endPageCalls(PageCalls& calls, int status) {
  if (calls.dispatcher.shutdown(bridge::kQuitGrace)) return;
  logRecord(LogLevel::warn, "quit", {{"err", "page calls still under way were abandoned"}});
  bridge::quitAbandoning(status);
}

}  // namespace varko::app
