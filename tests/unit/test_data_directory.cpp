/*
 * Tests how the player's data directory is chosen, judged and prepared. The path test gives
 * data_directory_path() nothing but environment variables, and the verdict test hands
 * judge_data_directory() made-up stat records, so neither needs a real directory. The
 * DataDirectoryCreation tests then run prepare_data_directory() on real directories inside a
 * temporary one and compare the returned path, the exact text on standard error and the modes left
 * on disk. The environment is the input there, so each test plants its files and builds its
 * EnvGuard before it calls prepare().
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "env_guard.h"
#include "temp_dir.h"
#include "desktop/data_directory.h"

namespace {

using Env = std::map<std::string, std::optional<std::string>>;
// Marks a variable as absent, which is not the same as empty: with XDG_DATA_HOME absent, an absent
// HOME passes the choice on to TMPDIR, while an empty HOME still wins and gives a relative path.
const std::optional<std::string> unset;

// XDG_DATA_HOME counts only when it is absolute, so unset, "" and "data" all fall through to HOME.
// HOME counts whenever it is set, then TMPDIR whenever it is set, and /tmp comes last. An empty
// TMPDIR therefore gives the bare name "tarvik-korvo", not a path below /tmp.
TEST(DataDirectory, PathFollowsTheFirstUsableBase) {
  struct Case {
    Env env;
    std::string expected;
  };
  // The join never doubles a slash: "/data/u" and "/data/u/" give the same path, and HOME "/"
  // gives "/.local/share/tarvik-korvo". The base is otherwise kept as written, so "/data/./u/../v"
  // is not shortened.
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
    // All three variables start as unset and the case then overrides some, so the environment of
    // whoever runs the tests cannot leak in. The third case names XDG_DATA_HOME alone and still
    // runs without HOME and TMPDIR.
    Env env = {{"XDG_DATA_HOME", unset}, {"HOME", unset}, {"TMPDIR", unset}};
    for (const auto& [name, value] : c.env) env[name] = value;
    EnvGuard guard(env);
    EXPECT_EQ(data_directory_path(), c.expected);
  }
}

// What is found where the directory should be, as stat or lstat reports it.
struct stat found(mode_t type_and_mode, uid_t owner) {
  // The braces zero the fields that are not set below, so a verdict cannot vary with leftover
  // memory.
  struct stat info {};
  info.st_mode = type_and_mode;
  info.st_uid = owner;
  return info;
}

// Ownership and write access for everyone decide first: another user's directory is refused even
// at 0700, and mode 0777 is refused even when it is the player's own. Any other bit for group or
// others only asks for narrowing. A regular file gets Use because nothing can be stored in it
// anyway.
TEST(DataDirectory, OnlyTheDirectoryOfThePlayerAloneIsUsed) {
  // Both ids are invented and the player's is passed in as an argument, so the verdicts do not
  // depend on who runs the tests and no file has to change owner.
  constexpr uid_t me = 1000, other = 1001;
  struct Case {
    const char* name;
    struct stat info;
    // True when the directory lies below the temporary directory, the last resort, where other
    // users can plant things. The links in this table are refused with it set.
    bool fallback;
    DirectoryUse use;
  };
  // Worked modes: 0701 & 077 is 01, so it is narrowed; 0770 & 02 is 0, so group write alone is
  // narrowed too; 01733 & 02 is 02, so it is refused, and the sticky bit does not help.
  const Case cases[] = {
      {"mine, private", found(S_IFDIR | 0700, me), false, DirectoryUse::Use},
      {"mine, private, below /tmp", found(S_IFDIR | 0700, me), true, DirectoryUse::Use},
      {"mine, readable by all", found(S_IFDIR | 0755, me), false, DirectoryUse::Narrow},
      {"mine, only listable by others", found(S_IFDIR | 0711, me), true, DirectoryUse::Narrow},
      {"mine, open for others to pass through", found(S_IFDIR | 0701, me), false,
       DirectoryUse::Narrow},
      {"mine, open for the group to pass through", found(S_IFDIR | 0710, me), false,
       DirectoryUse::Narrow},
      {"mine, readable by the group", found(S_IFDIR | 0740, me), false, DirectoryUse::Narrow},
      {"mine, group-writable (a private group)", found(S_IFDIR | 0770, me), false,
       DirectoryUse::Narrow},
      {"mine, writable by anyone", found(S_IFDIR | 0777, me), false, DirectoryUse::Refuse},
      {"mine, writable by anyone, sticky", found(S_IFDIR | 01733, me), true, DirectoryUse::Refuse},
      {"another user's, private", found(S_IFDIR | 0700, other), false, DirectoryUse::Refuse},
      {"another user's, below /tmp", found(S_IFDIR | 0755, other), true, DirectoryUse::Refuse},
      {"a symbolic link below /tmp", found(S_IFLNK | 0777, me), true, DirectoryUse::Refuse},
      {"another user's link below /tmp", found(S_IFLNK | 0777, other), true, DirectoryUse::Refuse},
      {"a file in the way: nothing can be stored", found(S_IFREG | 0644, other), false,
       DirectoryUse::Use},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DirectoryVerdict verdict = judge_data_directory(c.info, c.fallback, me);
    EXPECT_EQ(verdict.use, c.use);
    // A reason accompanies Narrow as well as Refuse; only Use leaves it empty.
    EXPECT_EQ(std::string(verdict.reason).empty(), c.use == DirectoryUse::Use);
  }
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// temporary directory.
class DataDirectoryCreation : public ::testing::Test {
 protected:
  static mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    // A path that cannot be examined yields 0, which can never match the 0700 the tests expect.
    // stat follows links, so a link would report its target's mode.
    if (stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }
  // prepare_data_directory() and what it wrote to standard error.
  static std::pair<DataDirectory, std::string> prepare() {
    // Capturing has to begin before the call and end after it, so that the text holds just what
    // the preparation printed.
    testing::internal::CaptureStderr();
    DataDirectory directory = prepare_data_directory();
    return {directory, testing::internal::GetCapturedStderr()};
  }
  TempDir dir_;
  // Must stay declared after dir_: members are initialised in order of declaration, and this
  // reference is taken from dir_.
  const std::filesystem::path& root_ = dir_.path();
};

TEST_F(DataDirectoryCreation, MissingLevelsAreMadePrivate) {
  const mode_t old_umask = umask(0);  // the mode must not depend on the umask
  EnvGuard guard({{"XDG_DATA_HOME", unset}, {"HOME", root_.string()}});
  const auto [directory, errors] = prepare();
  // The umask belongs to the whole process, so it is put back at once, before the checks and later
  // tests.
  umask(old_umask);
  EXPECT_EQ(directory.path, (root_ / ".local/share/tarvik-korvo").string());
  EXPECT_EQ(errors, "");
  // Each created level is checked, not just the last, since a parent made with a wider mode would
  // otherwise go unnoticed.
  for (const char* level : {".local", ".local/share", ".local/share/tarvik-korvo"}) {
    EXPECT_TRUE(std::filesystem::is_directory(root_ / level)) << level;
    EXPECT_EQ(mode_of(root_ / level), 0700u) << level;
  }
}

TEST_F(DataDirectoryCreation, TheDirectoryOfThePlayerAloneIsKeptAsItIs) {
  const auto existing = root_ / "tarvik-korvo";
  std::filesystem::create_directory(existing);
  // The mode given by create_directory passes through the umask; chmod does not, so the starting
  // mode is exact.
  chmod(existing.c_str(), 0700);
  std::ofstream(existing / "cookies") << "kept";
  EnvGuard guard({{"XDG_DATA_HOME", root_.string()}});
  const auto [directory, errors] = prepare();
  EXPECT_EQ(directory.path, existing.string());
  EXPECT_EQ(errors, "");
  EXPECT_EQ(mode_of(existing), 0700u);
  EXPECT_TRUE(std::filesystem::exists(existing / "cookies"));
}

TEST_F(DataDirectoryCreation, OneThatOthersCouldReadIsNarrowedWithOneLine) {
  const auto existing = root_ / "tarvik-korvo";
  std::filesystem::create_directory(existing);
  chmod(existing.c_str(), 0755);
  std::ofstream(existing / "cookies") << "kept";
  EnvGuard guard({{"XDG_DATA_HOME", root_.string()}});
  const auto [directory, errors] = prepare();
  EXPECT_EQ(directory.path, existing.string());
  EXPECT_EQ(errors, "tarvik-korvo: " + existing.string() +
                        " was open to others; it is now readable by you alone\n");
  EXPECT_EQ(mode_of(existing), 0700u);
  EXPECT_TRUE(std::filesystem::exists(existing / "cookies"));
}

TEST_F(DataDirectoryCreation, OneThatAnyoneCanChangeOrALinkBelowTmpIsNeverUsed) {
  const auto elsewhere = root_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  // The target is private, so the refusal below can come only from the link itself and not from
  // what it points to.
  chmod(elsewhere.c_str(), 0700);
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"writable by anyone",
       [](const std::filesystem::path& at) {
         std::filesystem::create_directory(at);
         chmod(at.c_str(), 0777);
       },
       "anyone can write to it"},
      {"a symbolic link to a private directory",
       [&](const std::filesystem::path& at) {
         std::filesystem::create_directory_symlink(elsewhere, at);
       },
       "a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto base = root_ / c.name;
    std::filesystem::create_directory(base);
    const auto planted = base / "tarvik-korvo";
    c.plant(planted);
    // With the other two variables unset the base comes from TMPDIR, the one place where a link is
    // refused outright.
    EnvGuard guard({{"XDG_DATA_HOME", unset}, {"HOME", unset}, {"TMPDIR", base.string()}});
    const auto [directory, errors] = prepare();
    EXPECT_EQ(directory.path, std::nullopt);
    EXPECT_EQ(errors, "tarvik-korvo: not keeping the game's data in " + planted.string() + " (" +
                          c.reason + "); this session's progress will not be kept\n");
    // is_empty follows links, so in the link case it is the target directory that must have stayed
    // empty.
    EXPECT_TRUE(std::filesystem::is_empty(planted)) << "something was put there";
  }
}

TEST_F(DataDirectoryCreation, ALinkThePlayerMadeInTheirOwnDataDirectoryIsFollowedAndChecked) {
  // Its target is judged as the directory itself would be: under XDG_DATA_HOME and under HOME.
  struct Case {
    const char* name;
    mode_t mode;
    bool used;
    const char* line;  // after the path
  };
  const Case cases[] = {
      {"private", 0700, true, ""},
      {"readable by others", 0755, true, " was open to others; it is now readable by you alone"},
      {"writable by anyone", 0777, false, ""},
  };
  for (const bool under_home : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (under_home ? ", under HOME" : ", under XDG_DATA_HOME"));
      // Six combinations run in one temporary directory, and making a link that already exists
      // would throw, so each gets its own base, such as "private-xdg" and "private-home".
      const auto base = root_ / (std::string(c.name) + (under_home ? "-home" : "-xdg"));
      const auto share = under_home ? base / ".local/share" : base;
      std::filesystem::create_directories(share);
      const auto elsewhere = base / "bigger-disk";
      std::filesystem::create_directory(elsewhere);
      chmod(elsewhere.c_str(), c.mode);
      const auto link = share / "tarvik-korvo";
      std::filesystem::create_directory_symlink(elsewhere, link);
      EnvGuard guard(under_home ? Env{{"XDG_DATA_HOME", unset}, {"HOME", base.string()}}
                                : Env{{"XDG_DATA_HOME", share.string()}});
      const auto [directory, errors] = prepare();
      if (c.used) {
        // The path handed back is the link as the environment named it, not its target; the
        // narrowing to 0700 lands on the target, checked below.
        EXPECT_EQ(directory.path, link.string());
        EXPECT_EQ(errors, std::string(c.line).empty()
                              ? ""
                              : "tarvik-korvo: " + link.string() + c.line + "\n");
        EXPECT_EQ(mode_of(elsewhere), 0700u);
      } else {
        EXPECT_EQ(directory.path, std::nullopt);
        EXPECT_EQ(errors, "tarvik-korvo: not keeping the game's data in " + link.string() +
                              " (anyone can write to it); this session's progress will not be "
                              "kept\n");
      }
    }
  }
}

TEST_F(DataDirectoryCreation, APathThatIsNotUtf8IsNeverMadeAndNeverHandedOn) {
  // A home whose name is Latin-1: "ay" then e-acute as one byte.
  const std::string home = root_.string() + "/ay\xe9";
  // The home exists beforehand, so the refusal is about its name alone: 0xE9 opens a three-byte
  // UTF-8 sequence, but a slash follows it. The message shows U+FFFD in place of that byte.
  std::filesystem::create_directory(home);
  EnvGuard guard({{"XDG_DATA_HOME", unset}, {"HOME", home}});
  const auto [directory, errors] = prepare();
  EXPECT_EQ(directory.path, std::nullopt);
  EXPECT_EQ(errors, "tarvik-korvo: not keeping the game's data in " + root_.string() +
                        "/ay\xef\xbf\xbd/.local/share/tarvik-korvo (its name is not UTF-8); this "
                        "session's progress will not be kept\n");
  EXPECT_TRUE(std::filesystem::is_empty(home)) << "something was made there";
  // The replaced name is for display only; a directory created under it would be a different one
  // from the player's home.
  EXPECT_FALSE(std::filesystem::exists(root_.string() + "/ay\xef\xbf\xbd"));
}

// Carries the regular-file verdict through to the end: Use gives the path back without a message,
// and the file is neither removed nor replaced.
TEST_F(DataDirectoryCreation, FileInTheWayIsSilentAndThePathStillComesBack) {
  std::ofstream(root_ / "tarvik-korvo") << "not a directory";
  EnvGuard guard({{"XDG_DATA_HOME", root_.string()}});
  const auto [directory, errors] = prepare();
  EXPECT_EQ(directory.path, (root_ / "tarvik-korvo").string());
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "tarvik-korvo"));
}

}  // namespace
