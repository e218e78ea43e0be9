// The service endpoints of the dev service: one handler per endpoint, each wrapped by the
// common steps every endpoint shares (request log, faults, bearer-key check).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "store.h"

namespace httplib {
class Server;
}

namespace varko::dev {

struct ServiceContext {
  Store& store;
  std::string key;
  std::chrono::milliseconds keepAlive;
  // Called after a message was stored (the demo answers it); may be empty.
  std::function<void(const Json& intent)> onIntent;
};

// Registers every endpoint and a catch-all that logs and answers 404 for any other path
// outside /_dev/. `ctx` must outlive the server.
void registerServiceEndpoints(httplib::Server& server, ServiceContext& ctx);

// Percent-decodes one path segment; a malformed escape is kept as it is.
std::string decodePathSegment(std::string_view s);

}  // namespace varko::dev
