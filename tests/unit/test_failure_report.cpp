/*
 * Checks the failure report from outside, through its stderr line and a fake notify-send script in
 * a temporary directory. The fixture makes an empty bin directory and ignores SIGPIPE; a test then
 * points PATH at that directory, captures stderr and calls report_view_failure. The script leaves
 * its arguments and its ignored signals in files, which the test reads afterwards.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "env_guard.h"
#include "temp_dir.h"
#include "engine/failure_report.h"

namespace {

// A file that cannot be opened reads as an empty string, so a script that never ran shows up as a
// failed comparison.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FailureReport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(root_ / "bin");
    // The program runs with SIGPIPE ignored; the child must not inherit that.
    old_sigpipe_ = signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override { signal(SIGPIPE, old_sigpipe_); }
  void install_fake_notify_send() {
    const auto script = root_ / "bin" / "notify-send";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it can be run.
    std::ofstream(script) << "#!/bin/sh\n"
                             "printf '%s\\n' \"$#\" \"$@\" > \""
                          << (root_ / "args").string()
                          << "\"\n"
                             "grep '^SigIgn:' /proc/$$/status > \""
                          << (root_ / "sigign").string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  TempDir dir_;
  // Refers into dir_, so it must be declared after it.
  const std::filesystem::path& root_ = dir_.path();
  sighandler_t old_sigpipe_ = SIG_DFL;
};

constexpr const char* kExpectedLine =
    "TARVIK : KORVO: web görünümü açılamadı: Failed to initialize the script\n";

TEST_F(FailureReport, WritesOneLineAndRunsNotifySendWithTwoArguments) {
  install_fake_notify_send();
  // The system directories stay on PATH because the script calls grep.
  EnvGuard guard({{"PATH", (root_ / "bin").string() + ":/usr/bin:/bin"}});
  testing::internal::CaptureStderr();
  report_view_failure("Failed to initialize the script");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kExpectedLine);
  // Waited for: the fake has finished writing by the time the report returns.
  EXPECT_EQ(read_file(root_ / "args"), "2\nTARVIK : KORVO\nWeb motoru (WebKitGTK) açılamadı.\n");
  const std::string sigign = read_file(root_ / "sigign");
  ASSERT_EQ(sigign.rfind("SigIgn:", 0), 0u) << sigign;
  // The mask is hexadecimal with signal n at bit n-1: SIGPIPE, 13, is 0x1000.
  const unsigned long long ignored = std::stoull(sigign.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE still ignored in notify-send";
}

TEST_F(FailureReport, WithoutNotifySendOnlyTheLineIsWritten) {
  // Only the empty bin directory is searched, so an installed notify-send is not found.
  EnvGuard guard({{"PATH", (root_ / "bin").string()}});
  testing::internal::CaptureStderr();
  report_view_failure("Failed to initialize the script");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kExpectedLine);
}

}  // namespace
