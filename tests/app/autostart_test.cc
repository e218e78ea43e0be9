// Start at login: which entry counts as on, what is written and removed, and that a
// folder that can't take the entry changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/autostart.h"
#include "app/quiet_settings.h"
#include "support/temp_dir.h"

namespace varko::app {
namespace {

namespace fs = std::filesystem;

// Creates the missing parent folders first, so a test can name a file in a folder that does not
// exist yet. An existing file is cut to nothing and rewritten. The stream is a temporary that
// closes at the end of its statement, so the text can be read back as soon as this returns.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Gives an empty string for a file that can't be opened, so a missing entry shows up as a failed
// comparison rather than an exception.
std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file made by a stream has no execute bit. Setting the permissions to the owner's read, write
// and execute is what lets a search of PATH take it for a program.
void makeExecutable(const fs::path& file) {
  write(file, "#!/bin/sh\n");
  fs::permissions(file, fs::perms::owner_all);
}

// The binary and the text of PATH are both passed in, so the cases need no change to the
// environment. The bare name is right only if a PATH search ends at this same file. With "other"
// before "bin", it would start a different varko at login, so the full path is expected.
TEST(AutostartExec, NamesVarkoOnlyWhenPathFindsThisVeryBinaryFirst) {
  testing::TempDir dir;
  const fs::path bin = dir.path() / "bin", other = dir.path() / "other", spaced = dir.path() / "my apps";
  makeExecutable(bin / "varko");
  makeExecutable(other / "varko");
  makeExecutable(spaced / "varko");
  struct Case {
    const char* name;
    fs::path binary;
    std::string path;
    std::string exec;
  } cases[] = {
      {"the one on PATH", bin / "varko", "/nowhere:" + bin.string(), "varko --hidden"},
      {"another varko comes first", bin / "varko", other.string() + ":" + bin.string(),
       (bin / "varko").string() + " --hidden"},
      {"not on PATH at all", bin / "varko", "/usr/bin", (bin / "varko").string() + " --hidden"},
      {"a path the format must quote", spaced / "varko", "", "\"" + (spaced / "varko").string() + "\" --hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(autostartExec(c.binary, c.path), c.exec) << c.name;
  EXPECT_EQ(autostartExec("/opt/100%/v$\"k", ""), R"("/opt/100%%/v\\$\\"k" --hidden)");
}

TEST(Autostart, WhichEntriesCountAsOn) {
  // A null file stands for an empty folder, in which case text is null as well and nothing is
  // written.
  struct Case {
    const char* name;
    const char* file;
    const char* text;
    bool on;
  } cases[] = {
      {"none", nullptr, nullptr, false},
      {"ours", "dev.varko.Varko.desktop", "[Desktop Entry]\nExec=varko --hidden\n", true},
      {"the older copy", "varko-autostart.desktop", "[Desktop Entry]\nExec=varko\n", true},
      {"hidden by the desktop", "dev.varko.Varko.desktop", "[Desktop Entry]\nExec=varko\nHidden=true\n", false},
      {"switched off in GNOME", "varko-autostart.desktop",
       "[Desktop Entry]\nExec=varko\nX-GNOME-Autostart-enabled=false\n", false},
      {"keys of another group do not count", "dev.varko.Varko.desktop",
       "[Desktop Entry]\nExec=varko\n[Desktop Action x]\nHidden=true\n", true},
  };
  // A new folder for each case keeps an entry of one case from counting in the next.
  for (const auto& c : cases) {
    testing::TempDir dir;
    if (c.file) write(dir.path() / c.file, c.text);
    EXPECT_EQ(autostartOn(dir.path()), c.on) << c.name;
  }
}

// The steps share one folder and build on each other: on over an older entry, on over a hidden
// one, off with both names present, then off again.
TEST(Autostart, OnWritesAValidEntryInPlaceOfAnOlderOneAndOffRemovesBoth) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "config" / "autostart";
  write(folder / "varko-autostart.desktop", "[Desktop Entry]\nExec=varko\n");
  // Another program's entry, which has to outlive both switching on and switching off.
  write(folder / "other.desktop", "[Desktop Entry]\nExec=other\n");

  ASSERT_TRUE(setAutostart(folder, true, "varko --hidden").ok());
  EXPECT_TRUE(autostartOn(folder));
  EXPECT_FALSE(fs::exists(folder / "varko-autostart.desktop")) << "never two entries";
  EXPECT_EQ(read(folder / "dev.varko.Varko.desktop"), autostartEntry("varko --hidden"));
  // The line break on each side makes this match a whole Exec line. The comparison above would
  // also pass if autostartEntry itself lost the command.
  EXPECT_NE(read(folder / "dev.varko.Varko.desktop").find("\nExec=varko --hidden\n"), std::string::npos);
  // The shell runs this, hence the quotes around the path. The tool has to be installed: the shell
  // gives a non-zero status for a command it can't find, which fails the check.
  const std::string validate = "desktop-file-validate '" + (folder / "dev.varko.Varko.desktop").string() + "' 2>&1";
  EXPECT_EQ(std::system(validate.c_str()), 0);
  // Written whole: nothing temporary is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
  // The two are the new entry and other.desktop.
  EXPECT_EQ(files, 2);

  // On again with a hidden entry in place: it is replaced, on.
  write(folder / "dev.varko.Varko.desktop", "[Desktop Entry]\nExec=varko\nHidden=true\n");
  // Makes sure the hidden entry really reads as off, so that the on seen below is the work of the
  // second call.
  ASSERT_FALSE(autostartOn(folder));
  ASSERT_TRUE(setAutostart(folder, true, "/opt/varko/varko --hidden").ok());
  EXPECT_TRUE(autostartOn(folder));

  // Puts the older name back beside the current one, so that off has both to remove.
  write(folder / "varko-autostart.desktop", "[Desktop Entry]\nExec=varko\n");
  ASSERT_TRUE(setAutostart(folder, false, "").ok());
  EXPECT_FALSE(autostartOn(folder));
  EXPECT_FALSE(fs::exists(folder / "dev.varko.Varko.desktop"));
  EXPECT_FALSE(fs::exists(folder / "varko-autostart.desktop"));
  EXPECT_TRUE(fs::exists(folder / "other.desktop"));
  // Off when already off is no error.
  EXPECT_TRUE(setAutostart(folder, false, "").ok());
  // A new folder is made when missing.
  EXPECT_TRUE(setAutostart(dir.path() / "fresh" / "autostart", true, "varko --hidden").ok());
}

TEST(Autostart, AFolderThatCantTakeTheEntryGivesOneClearErrorAndChangesNothing) {
  testing::TempDir dir;
  write(dir.path() / "a-file", "not a folder");
  // The link's target is never created. The last check of this test looks for that target, to show
  // that nothing was made through the link.
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  struct Case {
    const char* name;
    fs::path folder;
    const char* says;
  } cases[] = {
      {"a file in the folder's place", dir.path() / "a-file", "can't make the autostart folder"},
      {"below a file", dir.path() / "a-file" / "autostart", "can't make the autostart folder"},
      {"a link to nowhere", dir.path() / "dangling", "can't make the autostart folder"},
      // Even for root: nothing can be made there.
      {"an unwritable place", "/proc/self/autostart", "can't make the autostart folder"},
      {"no folder at all", fs::path(), "no autostart folder"},
  };
  for (const auto& c : cases) {
    const Status s = setAutostart(c.folder, true, "varko --hidden");
    ASSERT_FALSE(s.ok()) << c.name;
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the message begins with the expected words.
    EXPECT_EQ(s.error().message.rfind(c.says, 0), 0u) << c.name << ": " << s.error().message;
    EXPECT_EQ(s.error().message.find('\n'), std::string::npos) << c.name;
    // With an empty path there is no folder to name in the message.
    if (!c.folder.empty()) {
      EXPECT_NE(s.error().message.find(c.folder.string()), std::string::npos) << c.name;
    }
  }
  EXPECT_EQ(read(dir.path() / "a-file"), "not a folder");
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

// The page's switch and the menu's item both go through QuietSettings: the state says
// what the folder holds, and each attempt, failed or not, reaches the listener that
// redraws both.
TEST(Autostart, TheSwitchShowsTheFolderAndEveryAttemptIsHeard) {
  testing::TempDir dir;
  write(dir.path() / "a-file", "not a folder");
  // Null means the variable was not set, which the end of the test must tell apart from set but
  // empty. The value is copied because later changes to the environment may invalidate the
  // pointer.
  const char* before = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = before ? before : "";
  QuietSettings quiet(std::make_shared<SettingsStore>(dir.path() / "settings.json"));
  int heard = 0;
  quiet.setStartAtLoginListener([&] { ++heard; });

  // Set after QuietSettings was built and changed again below, so the test passes only if the
  // folder is worked out anew at each call.
  setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  EXPECT_EQ(quiet.quietState().startAtLogin, false);
  const auto on = quiet.setStartAtLogin(true);
  ASSERT_TRUE(on.ok()) << on.error().message;
  EXPECT_EQ(on->startAtLogin, true);
  EXPECT_TRUE(fs::exists(dir.path() / "config/autostart" / kAutostartFile));
  EXPECT_EQ(heard, 1);

  // The configuration folder is now a plain file, so no autostart folder can be made below it. The
  // entry written earlier still exists under "config" but must no longer count.
  setenv("XDG_CONFIG_HOME", (dir.path() / "a-file").c_str(), 1);
  const auto refused = quiet.setStartAtLogin(true);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("a-file"), std::string::npos) << refused.error().message;
  EXPECT_EQ(quiet.quietState().startAtLogin, false);
  EXPECT_EQ(heard, 2);

  // The environment belongs to the whole process, so the tests that run after this one would see
  // the change too.
  if (before) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace varko::app
