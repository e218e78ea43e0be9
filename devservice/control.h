// The control API under /_dev/: the HTTP face of DevService's C++ control methods, for
// tests written in other languages. No bearer key; answers only requests addressed to the
// loopback host it listens on. Documented in devservice/README.md.
#pragma once

namespace httplib {
class Server;
}

namespace varko::dev {

class DevService;

void registerControlEndpoints(httplib::Server& server, DevService& service);

}  // namespace varko::dev
