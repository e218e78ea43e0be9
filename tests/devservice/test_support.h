// Helpers shared by the dev service tests: an authorised client and a change-stream
// reader that collects what the service sends.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

#include "dev_service.h"
#include "support/stream_reader.h"

namespace varko::dev::testing {

inline httplib::Headers bearer(const std::string& key) {
  return {{"Authorization", "Bearer " + key}};
}

// GET /coordination/stream held open until the service ends it.
class StreamReader : public varko::testing::StreamReader {
 public:
  StreamReader(DevService& svc, const std::string& key)
      : varko::testing::StreamReader(svc.baseUrl(), "/coordination/stream", bearer(key),
                                     [&svc] { svc.cutStreams(); }) {}
  int status() { return waitForStatus(std::chrono::seconds(5)); }
};

}  // namespace varko::dev::testing
