/*
 * Hands each page call to the dispatcher and turns the outcome into the reply: a result resolves
 * as JSON text, a failure rejects with its kind and message.
 */
#include "app/page_calls.h"

#include <string>
#include <utility>

namespace varko::app {

std::shared_ptr<shell::BridgeHandler> boardBridge(bridge::Dispatcher& calls) {
  return shell::bridgeHandler([&calls](std::string name, std::string args, shell::BridgeReply reply,
                                       std::stop_token cancelled) {
    // Shared, so the reply lives on in the callback after this handler returns.
    auto answer = std::make_shared<shell::BridgeReply>(std::move(reply));
    calls.post(std::move(name), std::move(args), [answer](bridge::Outcome outcome) {
      if (outcome.ok()) {
        answer->resolve(bridge::dumpJson(outcome.result));
      } else {
        answer->reject(std::move(outcome.kind), std::move(outcome.message));
      }
    }, std::move(cancelled));
  });
}

}  // namespace varko::app
