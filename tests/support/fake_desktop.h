/*
 * Runs a helper program that plays the desktop's services and gathers what it prints, so that a
 * test can check which calls were made. The constructor starts the helper and waits for its
 * "ready" line; a watch on its output then adds each later line to one list, which calls() copies
 * out. Lines come in only while the main context is run, so both waits go through run_until. The
 * destructor ends the helper by closing its input.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gui_support.h"

// The desktop's services on the sandbox's bus (tests/support/fake_session_manager, started with
// `options`), and the calls they got, as they come: without the caller's process id, which is
// this one.
class FakeDesktop {
 public:
  explicit FakeDesktop(std::vector<std::string> options) {
    const char* binary = std::getenv("TK_FAKE_SESSION_MANAGER");
    if (binary == nullptr) {
      ADD_FAILURE() << "TK_FAKE_SESSION_MANAGER is not set";
      return;
    }
    // Borrows the strings of `options`, which live until the constructor returns; the list must
    // end in a null pointer.
    std::vector<gchar*> argv = {const_cast<gchar*>(binary)};
    for (auto& option : options) argv.push_back(option.data());
    argv.push_back(nullptr);
    int in = -1, out = -1;
    g_autoptr(GError) error = nullptr;
    // The child is left unreaped so that the destructor can wait for it by its process id.
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                  nullptr, &pid_, &in, &out, nullptr, &error)) {
      ADD_FAILURE() << error->message;
      return;
    }
    stdin_ = in;
    channel_ = g_io_channel_unix_new(out);
    g_io_channel_set_close_on_unref(channel_, TRUE);
    watch_ =
        g_io_add_watch(channel_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_output, this);
    EXPECT_TRUE(run_until([&] { return ready_; }, 10s)) << "the fake desktop did not start";
  }
  ~FakeDesktop() {
    if (watch_ != 0) g_source_remove(watch_);
    if (channel_ != nullptr) g_io_channel_unref(channel_);
    if (stdin_ >= 0) close(stdin_);  // it ends when its input closes
    if (pid_ > 0) {
      int status = 0;
      // Polls every 10 ms, 500 times at most, so the helper has about 5 s to end by itself.
      for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) g_usleep(10000);
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, WNOHANG);
    }
  }
  // Every call so far; waits up to `timeout` for there to be `count`.
  std::vector<std::string> calls(std::size_t count = 0, std::chrono::milliseconds timeout = 5s) {
    run_until([&] { return calls_.size() >= count; }, timeout);
    return calls_;
  }

 private:
  static gboolean on_output(GIOChannel* channel, GIOCondition, gpointer self) {
    auto& desktop = *static_cast<FakeDesktop*>(self);
    g_autofree gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
      // Returning G_SOURCE_REMOVE destroys the watch, so its id is cleared to keep the destructor
      // from removing it again.
      desktop.watch_ = 0;
      return G_SOURCE_REMOVE;
    }
    std::istringstream words(line);
    std::string word, call;
    const std::string pid = std::to_string(getpid());
    while (words >> word) {
      // In process 4242, "Uninhibit 1 4242" becomes "Uninhibit 1"; another process's id would stay
      // in the text.
      if (word != pid) call += (call.empty() ? "" : " ") + word;
    }
    if (call == "ready") {
      desktop.ready_ = true;
    } else {
      desktop.calls_.push_back(call);
    }
    return G_SOURCE_CONTINUE;
  }
  GPid pid_ = 0;
  int stdin_ = -1;
  GIOChannel* channel_ = nullptr;
  guint watch_ = 0;
  bool ready_ = false;
  std::vector<std::string> calls_;
};
