#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "env_guard.h"
#include "temp_dir.h"
#include "view/data_directory.h"

namespace {

using Env = std::map<std::string, std::optional<std::string>>;
const std::optional<std::string> unset;

TEST(DataDirectory, PathFollowsTheFirstUsableBase) {
  struct Case {
    Env env;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"XDG_DATA_HOME", "/data/u"}, {"HOME", "/home/u"}}, "/data/u/tarvik-korvo"},
      {{{"XDG_DATA_HOME", "/data/u/"}, {"HOME", "/home/u"}}, "/data/u/tarvik-korvo"},
      {{{"XDG_DATA_HOME", "/data/./u/../v"}}, "/data/./u/../v/tarvik-korvo"},
      {{{"XDG_DATA_HOME", unset}, {"HOME", "/home/u"}}, "/home/u/.local/share/tarvik-korvo"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/tarvik-korvo"},
      {{{"XDG_DATA_HOME", "data"}, {"HOME", "/home/u"}}, "/home/u/.local/share/tarvik-korvo"},
      {{{"XDG_DATA_HOME", unset}, {"HOME", "/home/u/"}}, "/home/u/.local/share/tarvik-korvo"},
      {{{"XDG_DATA_HOME", unset}, {"HOME", "/"}}, "/.local/share/tarvik-korvo"},
      {{{"XDG_DATA_HOME", unset}, {"HOME", ""}}, ".local/share/tarvik-korvo"},
      {{{"XDG_DATA_HOME", unset}, {"HOME", ""}, {"TMPDIR", "/var/tmp"}},
       ".local/share/tarvik-korvo"},
      {{{"XDG_DATA_HOME", unset}, {"HOME", "/home/u"}, {"TMPDIR", "/var/tmp"}},
       "/home/u/.local/share/tarvik-korvo"},
      {{{"XDG_DATA_HOME", unset}, {"HOME", unset}, {"TMPDIR", "/var/tmp"}},
       "/var/tmp/tarvik-korvo"},
      {{{"XDG_DATA_HOME", unset}, {"HOME", unset}, {"TMPDIR", ""}}, "tarvik-korvo"},
      {{{"XDG_DATA_HOME", "rel"}, {"HOME", unset}, {"TMPDIR", unset}}, "/tmp/tarvik-korvo"},
      {{{"XDG_DATA_HOME", "/d\xff\xfe"}}, "/d\xff\xfe/tarvik-korvo"},  // bytes kept as they are
  };
  for (const Case& c : cases) {
    Env env = {{"XDG_DATA_HOME", unset}, {"HOME", unset}, {"TMPDIR", unset}};
    for (const auto& [name, value] : c.env) env[name] = value;
    EnvGuard guard(env);
    EXPECT_EQ(data_directory_path(), c.expected);
  }
}

class DataDirectoryCreation : public ::testing::Test {
 protected:
  static mode_t mode_of(const std::filesystem::path& path) {
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }
  TempDir dir_;
  const std::filesystem::path& root_ = dir_.path();
};

TEST_F(DataDirectoryCreation, MissingLevelsAreMadePrivate) {
  const mode_t old_umask = umask(0);  // the mode must not depend on the umask
  EnvGuard guard({{"XDG_DATA_HOME", unset}, {"HOME", root_.string()}});
  EXPECT_EQ(prepare_data_directory(), (root_ / ".local/share/tarvik-korvo").string());
  umask(old_umask);
  for (const char* level : {".local", ".local/share", ".local/share/tarvik-korvo"}) {
    EXPECT_TRUE(std::filesystem::is_directory(root_ / level)) << level;
    EXPECT_EQ(mode_of(root_ / level), 0700u) << level;
  }
}

TEST_F(DataDirectoryCreation, ExistingDirectoryIsLeftAsItIs) {
  const auto existing = root_ / "tarvik-korvo";
  std::filesystem::create_directory(existing);
  chmod(existing.c_str(), 0755);
  std::ofstream(existing / "cookies") << "kept";
  EnvGuard guard({{"XDG_DATA_HOME", root_.string()}});
  EXPECT_EQ(prepare_data_directory(), existing.string());
  EXPECT_EQ(mode_of(existing), 0755u);
  EXPECT_TRUE(std::filesystem::exists(existing / "cookies"));
}

TEST_F(DataDirectoryCreation, FileInTheWayIsSilentAndThePathStillComesBack) {
  std::ofstream(root_ / "tarvik-korvo") << "not a directory";
  EnvGuard guard({{"XDG_DATA_HOME", root_.string()}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(prepare_data_directory(), (root_ / "tarvik-korvo").string());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "tarvik-korvo"));
}

}  // namespace

namespace {

TEST(Utf8Lossy, EachInvalidSequenceBecomesOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/ayşe/.local", "/home/ayşe/.local"},
      {"/d\xff\xfe/x", "/d" + r + r + "/x"},
      {"\xe2\x82" "a", r + "a"},          // truncated three-byte sequence: one subpart
      {"\xe2\x82\xac", "€"},
      {"\xed\xa0\x80", r + r + r},        // an encoded surrogate is not a subpart at all
      {"\xc0\xaf", r + r},                // overlong
      {"\xf0\x9f\x98", r},                // truncated at the end
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(utf8_lossy(bytes), expected) << bytes;
}

}  // namespace
