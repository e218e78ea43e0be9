// varko-web's start-up as a user meets it: whatever ~/.varko/credentials.json is (a FIFO,
// a link to an endless device, a directory, a huge file), the program starts, says once
// that it ignores the file, and Ctrl+C or SIGTERM end it at any moment, the first included.
//
// The waits below are guards against a hang, not measurements: each is far longer than
// a start takes on a loaded machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/special_files.h"
#include "support/temp_dir.h"
#include "support/web_process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using varko::testing::TempDir;

// varko-web with HOME a directory of the test's and the service on a port where nothing
// listens (nothing here needs it).
struct Web : varko::testing::WebProcess {
  explicit Web(const fs::path& home) : WebProcess(VARKO_WEB_BIN, home, {"VARKO_API_URL=http://127.0.0.1:1"}) {}
};

const varko::testing::SpecialFile kKinds[] = {
    varko::testing::kFifo,
    varko::testing::kLinkToDevZero,
    varko::testing::kDirectory,
    {"a 100 MB file", [](const fs::path& f) {
       std::ofstream out(f, std::ios::binary);
       out << R"({"api_key":"k")";
       const std::string spaces(1 << 20, ' ');
       for (int i = 0; i < 100; ++i) out << spaces;
       out << "}";
     }},
};

TEST(StartUp, VarkoWebStartsWhateverTheCredentialsFileIsAndWarnsOnce) {
  for (const auto& kind : kKinds) {
    const TempDir home("varko-start");
    fs::create_directories(home / ".varko");
    const fs::path file = home / ".varko" / "credentials.json";
    kind.make(file);
    {
      Web web(home.path());
      ASSERT_TRUE(web.started()) << kind.name;
      ASSERT_TRUE(web.waitForAddress()) << kind.name << "\n" << web.stderrText();
      const auto status = web.signalAndWait(SIGTERM);
      ASSERT_TRUE(status.has_value()) << kind.name;
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << kind.name;
      const std::string err = web.stderrText();
      EXPECT_THAT(err, HasSubstr("WARN credentials file ignored")) << kind.name;
      EXPECT_EQ(err.find("credentials file ignored"), err.rfind("credentials file ignored")) << kind.name;
    }
  }
}

TEST(StartUp, CtrlCAndSigtermEndVarkoWebFromTheFirstMoment) {
  // The FIFO made start-up hang; whatever start-up does, a signal sent at once must end
  // the program, either at once or through its orderly stop.
  for (int signal : {SIGTERM, SIGINT}) {
    const TempDir home("varko-start");
    fs::create_directories(home / ".varko");
    varko::testing::makeFifo(home / ".varko" / "credentials.json");
    {
      Web web(home.path());
      ASSERT_TRUE(web.started());
      const auto status = web.signalAndWait(signal);
      ASSERT_TRUE(status.has_value()) << "still running after signal " << signal;
      const bool orderly = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
      const bool byTheSignal = WIFSIGNALED(*status) && WTERMSIG(*status) == signal;
      EXPECT_TRUE(orderly || byTheSignal) << "signal " << signal << ", wait status " << *status;
    }
  }
}

}  // namespace
