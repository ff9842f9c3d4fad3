// The connectivity checker against listeners on loopback. Runs inside the test sandbox's own
// network and mount namespaces: port 443 is free there and /etc/hosts can be replaced.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gio/gio.h>

#include "env_guard.h"
#include "net/connectivity.h"
#include "net/network_watch.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

class Listener {
 public:
  Listener(const char* address, int backlog = 16) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    if (std::string_view(address).find(':') != std::string_view::npos) {
      family = AF_INET6;
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(PROBE_PORT);
      inet_pton(AF_INET6, address, &v6->sin6_addr);
      length = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(PROBE_PORT);
      inet_pton(AF_INET, address, &v4->sin_addr);
      length = sizeof *v4;
    }
    fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        listen(fd_, backlog) != 0) {
      ADD_FAILURE() << "cannot listen on " << address << ":" << PROBE_PORT << ": "
                    << strerror(errno);
    }
    address_ = storage;
    length_ = length;
  }
  ~Listener() { close(fd_); }

  // A connection that was made to this listener, or -1 when none arrives within `timeout`.
  int accept_within(milliseconds timeout) {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

  SocketAddress address() const {
    SocketAddress out;
    out.storage = address_;
    out.length = length_;
    return out;
  }

 private:
  int fd_ = -1;
  sockaddr_storage address_{};
  socklen_t length_ = 0;
};

// Replaces /etc/hosts inside this test's mount namespace.
class HostsFile {
 public:
  explicit HostsFile(const std::string& lines) {
    std::ofstream(path_) << "127.0.0.1 localhost\n" << lines;
    if (mount(path_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      ADD_FAILURE() << "cannot bind-mount /etc/hosts: " << strerror(errno);
    }
  }
  ~HostsFile() {
    umount("/etc/hosts");
    std::remove(path_.c_str());
  }

 private:
  std::string path_ = "/tmp/tk-hosts-" + std::to_string(getpid());
};

// An HTTP proxy on `address`:3128 as a school's or an office's: it resolves every name to
// 127.0.0.1 itself and tunnels CONNECT requests there, answering 200 when it got through and 502
// when not; `silent`, it accepts and never answers; `password`, it asks for one (407). Records the
// first line of every request.
class ConnectProxy {
 public:
  enum class Kind { Tunnels, Silent, AsksForPassword };
  explicit ConnectProxy(const char* address, bool silent = false)
      : ConnectProxy(address, silent ? Kind::Silent : Kind::Tunnels) {}
  ConnectProxy(const char* address, Kind kind) : silent_(kind == Kind::Silent), kind_(kind) {
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_port = htons(3128);
    inet_pton(AF_INET, address, &self.sin_addr);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 || listen(fd_, 16) != 0) {
      ADD_FAILURE() << "cannot listen on " << address << ":3128: " << strerror(errno);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~ConnectProxy() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    std::vector<int> held;  // a silent proxy's connections, kept open
    while (!stop_) {
      pollfd entry{fd_, POLLIN, 0};
      if (poll(&entry, 1, 50) != 1) continue;
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[1024];
      for (int reads = 0; reads < 100 && request.find("\r\n\r\n") == std::string::npos; ++reads) {
        pollfd readable{client, POLLIN, 0};
        if (poll(&readable, 1, 1000) != 1) break;
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request.substr(0, request.find("\r\n")));
      }
      if (silent_) {
        held.push_back(client);
        continue;
      }
      if (kind_ == Kind::AsksForPassword) {
        const std::string answer =
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
            "realm=\"school\"\r\nContent-Length: 0\r\n\r\n";
        (void)!write(client, answer.data(), answer.size());
        held.push_back(client);  // kept open for the retry with a password, as proxies do
        continue;
      }
      const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_port = htons(PROBE_PORT);
      inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
      const bool through =
          connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
      close(upstream);
      const std::string answer = through ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                         : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      (void)!write(client, answer.data(), answer.size());
      close(client);
    }
    for (int client : held) close(client);
  }

  bool silent_;
  Kind kind_;
  int fd_ = -1;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// The system's proxy settings as a test wants them: for each scheme of the address asked, the
// proxies it names; or `hangs`, never answering (an automatic configuration whose server cannot
// be reached) until the lookup is cancelled, or for 10 s when it cannot be.
struct ResolverAnswers {
  std::map<std::string, std::vector<std::string>> by_scheme;
  bool hangs = false;
  std::chrono::milliseconds takes{0};  // how long an answer takes when it comes
  std::mutex mutex;
  std::vector<std::string> asked;  // each address looked up
  int cancelled = 0;               // lookups given up
  int answered = 0;                // lookups whose callback was called
};

struct TkTestResolver {
  GObject parent;
  ResolverAnswers* answers;
};
struct TkTestResolverClass {
  GObjectClass parent;
};
void tk_test_resolver_iface_init(GProxyResolverInterface* iface);
G_DEFINE_TYPE_WITH_CODE(TkTestResolver, tk_test_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER, tk_test_resolver_iface_init))
void tk_test_resolver_init(TkTestResolver*) {}
void tk_test_resolver_class_init(TkTestResolverClass*) {}

gchar** answer_for(ResolverAnswers& answers, const gchar* uri) {
  std::lock_guard lock(answers.mutex);
  answers.asked.emplace_back(uri);
  g_autofree gchar* scheme = g_uri_parse_scheme(uri);
  const auto found = answers.by_scheme.find(scheme != nullptr ? scheme : "");
  std::vector<std::string> proxies =
      found != answers.by_scheme.end() ? found->second : std::vector<std::string>{"direct://"};
  gchar** out = g_new0(gchar*, proxies.size() + 1);
  for (std::size_t i = 0; i < proxies.size(); ++i) out[i] = g_strdup(proxies[i].c_str());
  return out;
}

void tk_test_resolver_iface_init(GProxyResolverInterface* iface) {
  iface->is_supported = [](GProxyResolver*) -> gboolean { return TRUE; };
  iface->lookup = [](GProxyResolver* self, const gchar* uri, GCancellable* cancellable,
                     GError**) -> gchar** {
    ResolverAnswers& answers = *reinterpret_cast<TkTestResolver*>(self)->answers;
    for (int i = 0; answers.hangs && i < 100; ++i) {
      if (g_cancellable_is_cancelled(cancellable)) break;
      g_usleep(100000);
    }
    return answer_for(answers, uri);
  };
  iface->lookup_async = [](GProxyResolver* self, const gchar* uri, GCancellable* cancellable,
                           GAsyncReadyCallback callback, gpointer data) {
    ResolverAnswers& answers = *reinterpret_cast<TkTestResolver*>(self)->answers;
    GTask* task = g_task_new(self, cancellable, callback, data);
    if (!answers.hangs && answers.takes.count() == 0) {
      g_task_return_pointer(task, answer_for(answers, uri),
                            reinterpret_cast<GDestroyNotify>(g_strfreev));
      g_object_unref(task);
      return;
    }
    if (!answers.hangs) {
      // An automatic configuration fetched from the network: the answer comes, but later.
      struct Later {
        GTask* task;
        std::string uri;
      };
      // On the context of the caller's thread, where GIO's answers come.
      GSource* timer = g_timeout_source_new(static_cast<guint>(answers.takes.count()));
      g_source_set_callback(
          timer,
          [](gpointer pending) {
            std::unique_ptr<Later> later(static_cast<Later*>(pending));
            auto& seen =
                *reinterpret_cast<TkTestResolver*>(g_task_get_source_object(later->task))->answers;
            if (!g_task_return_error_if_cancelled(later->task)) {
              g_task_return_pointer(later->task, answer_for(seen, later->uri.c_str()),
                                    reinterpret_cast<GDestroyNotify>(g_strfreev));
            }
            g_object_unref(later->task);
            return G_SOURCE_REMOVE;
          },
          new Later{task, uri}, nullptr);
      g_source_attach(timer, g_main_context_get_thread_default());
      g_source_unref(timer);
      return;
    }
    {
      std::lock_guard lock(answers.mutex);
      answers.asked.emplace_back(uri);
    }
    // Answers only when given up; the task holds itself until then.
    g_cancellable_connect(
        cancellable, G_CALLBACK(+[](GCancellable*, gpointer pending) {
          auto* lookup = static_cast<GTask*>(pending);
          auto& seen =
              *reinterpret_cast<TkTestResolver*>(g_task_get_source_object(lookup))->answers;
          {
            std::lock_guard lock(seen.mutex);
            ++seen.cancelled;
          }
          g_task_return_new_error(lookup, G_IO_ERROR, G_IO_ERROR_CANCELLED, "given up");
        }),
        task, g_object_unref);
  };
  iface->lookup_finish = [](GProxyResolver* self, GAsyncResult* result, GError** error) -> gchar** {
    ResolverAnswers& answers = *reinterpret_cast<TkTestResolver*>(self)->answers;
    {
      std::lock_guard lock(answers.mutex);
      ++answers.answered;
    }
    return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
  };
}

GProxyResolver* test_resolver(ResolverAnswers& answers) {
  auto* resolver = static_cast<TkTestResolver*>(g_object_new(tk_test_resolver_get_type(), nullptr));
  resolver->answers = &answers;
  return G_PROXY_RESOLVER(resolver);
}

class Connectivity : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("TK_SANDBOX") != nullptr) return;
    // In CI nothing may skip.
    if (std::getenv("CI") != nullptr && std::string_view(std::getenv("CI")) == "true") {
      FAIL() << "needs tests/support/sandbox";
    }
    GTEST_SKIP() << "needs tests/support/sandbox";
  }
};

TEST_F(Connectivity, ListeningHostIsReachableAndReceivesNothing) {
  Listener listener("127.0.0.1");
  EXPECT_TRUE(probe_game_host("127.0.0.1"));
  const int connection = listener.accept_within(milliseconds(1000));
  ASSERT_GE(connection, 0) << "the probe never connected";
  char byte = 0;
  pollfd entry{connection, POLLIN, 0};
  ASSERT_EQ(poll(&entry, 1, 2000), 1);
  EXPECT_EQ(read(connection, &byte, 1), 0) << "the probe sent data instead of closing";
  close(connection);
}

TEST_F(Connectivity, NumericIpv6HostIsUsedDirectly) {
  Listener listener("::1");
  EXPECT_TRUE(probe_game_host("::1"));
  const auto addresses = resolve_probe_addresses("::1", PROBE_PORT);
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0].storage.ss_family, AF_INET6);
  EXPECT_EQ(addresses[0].length, sizeof(sockaddr_in6));
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6*>(&addresses[0].storage)->sin6_port), 443);
}

TEST_F(Connectivity, ANameWithOnlyIpv6AddressesIsProbedOnThem) {
  HostsFile hosts("::1 six.test\n");
  Listener listener("::1");
  const auto addresses = resolve_probe_addresses("six.test", PROBE_PORT);
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0].storage.ss_family, AF_INET6);
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6*>(&addresses[0].storage)->sin6_port), 443);
  EXPECT_TRUE(probe_game_host("six.test"));
  EXPECT_GE(listener.accept_within(milliseconds(1000)), 0);
}

TEST_F(Connectivity, RefusedAddressFailsAtOnceAndTheNextIsTried) {
  HostsFile hosts("127.0.0.2 game.test\n127.0.0.3 game.test\n");
  Listener listener("127.0.0.3");
  const auto start = Clock::now();
  EXPECT_TRUE(probe_game_host("game.test"));
  EXPECT_LT(since(start), milliseconds(1000));
  EXPECT_GE(listener.accept_within(milliseconds(1000)), 0);
}

TEST_F(Connectivity, AtMostTheFirstThreeAddressesAreTried) {
  HostsFile hosts(
      "127.0.0.11 five.test\n127.0.0.12 five.test\n127.0.0.13 five.test\n"
      "127.0.0.14 five.test\n127.0.0.15 five.test\n");
  const auto addresses = resolve_probe_addresses("five.test", PROBE_PORT);
  ASSERT_EQ(addresses.size(), 5u);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addresses[i].storage);
    EXPECT_EQ(ntohl(v4->sin_addr.s_addr), 0x7f00000bu + i) << "resolver order lost";
    EXPECT_EQ(ntohs(v4->sin_port), 443);
  }
  struct Case {
    const char* listening;
    bool reachable;
  };
  for (const Case& c : {Case{"127.0.0.12", true}, Case{"127.0.0.13", true},
                        Case{"127.0.0.14", false}, Case{"127.0.0.15", false}}) {
    Listener listener(c.listening);
    EXPECT_EQ(probe_game_host("five.test"), c.reachable) << "listening: " << c.listening;
    if (!c.reachable) {
      EXPECT_LT(listener.accept_within(milliseconds(200)), 0) << c.listening << " was tried";
    }
  }
}

TEST_F(Connectivity, UnknownNameFails) {
  HostsFile hosts("");
  EXPECT_TRUE(resolve_probe_addresses("nowhere.test", PROBE_PORT).empty());
  EXPECT_FALSE(probe_game_host("nowhere.test"));
}

TEST_F(Connectivity, HostThatDropsConnectionAttemptsTimesOutAfterTheLimit) {
  // A listener whose accept queue is full drops further SYNs without an answer.
  Listener listener("127.0.0.4", 0);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const SocketAddress address = listener.address();
    connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(milliseconds(200));
  const auto start = Clock::now();
  EXPECT_FALSE(connect_with_timeout(listener.address()));
  const auto elapsed = since(start);
  // 3.5 s per address; the fault, no limit of its own, gives up at once.
  EXPECT_GE(elapsed, milliseconds(3500 - 500));
  EXPECT_LT(elapsed, milliseconds(3500 + 1000));
  for (int fd : fillers) close(fd);
}

// Behind a proxy (a school's network): the game's host has no route from here, and only the
// proxy the system names reaches it.
TEST_F(Connectivity, BehindAProxyTheHostIsProbedThroughIt) {
  HostsFile hosts("192.0.2.77 game.test\n");  // an address with no route
  g_autoptr(GProxyResolver) system = g_simple_proxy_resolver_new("http://127.0.0.5:3128", nullptr);
  ASSERT_EQ(proxies_for("game.test", system), std::vector<std::string>{"http://127.0.0.5:3128"});
  {
    Listener game("127.0.0.1");
    ConnectProxy proxy("127.0.0.5");
    EXPECT_FALSE(probe_game_host("game.test")) << "a direct route was found";
    EXPECT_TRUE(probe_game_host("game.test", system));
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_TRUE(proxy.requests()[0].starts_with("CONNECT game.test:443 HTTP/"))
        << proxy.requests()[0];
    const int tunnelled = game.accept_within(milliseconds(1000));
    EXPECT_GE(tunnelled, 0) << "the proxy never reached the game's host";
    if (tunnelled >= 0) close(tunnelled);

    // Where the system's settings leave the game's host out of the proxy, the direct route is
    // taken, as the web engine would.
    g_autoptr(GProxyResolver) bypassed = g_simple_proxy_resolver_new(
        "http://127.0.0.5:3128",
        std::array<gchar*, 2>{const_cast<gchar*>("game.test"), nullptr}.data());
    EXPECT_EQ(proxies_for("game.test", bypassed), std::vector<std::string>{"direct://"});
    EXPECT_FALSE(probe_game_host("game.test", bypassed));
    EXPECT_EQ(proxy.requests().size(), 1u);
  }
  // The proxy answers but cannot reach the host; no proxy listens; a proxy that never answers.
  {
    ConnectProxy proxy("127.0.0.5");
    EXPECT_FALSE(probe_game_host("game.test", system));
    EXPECT_EQ(proxy.requests().size(), 1u);
  }
  const Clock::time_point refused = Clock::now();
  EXPECT_FALSE(probe_game_host("game.test", system));
  EXPECT_LT(since(refused), milliseconds(1000));
  {
    ConnectProxy proxy("127.0.0.5", true);
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(probe_game_host("game.test", system));
    EXPECT_GE(since(start), CONNECT_TIMEOUT - milliseconds(50));
    EXPECT_LT(since(start), CONNECT_TIMEOUT + milliseconds(1000));
  }
}

// The system is asked for the proxy of the game's own address (https), and each proxy it names is
// tried in turn: a fallback after a proxy that is down.
TEST_F(Connectivity, TheGamesHttpsAddressIsLookedUpAndEachNamedProxyTriedInTurn) {
  HostsFile hosts("192.0.2.77 game.test\n");  // an address with no route
  ResolverAnswers answers;
  answers.by_scheme = {{"https", {"http://127.0.0.6:3128", "http://127.0.0.5:3128"}},
                       {"http", {"direct://"}}};
  g_autoptr(GProxyResolver) system = test_resolver(answers);
  Listener game("127.0.0.1");
  ConnectProxy proxy("127.0.0.5");
  EXPECT_TRUE(probe_game_host("game.test", system));
  EXPECT_EQ(answers.asked, std::vector<std::string>{"https://game.test:443"});
  ASSERT_EQ(proxy.requests().size(), 1u) << "the second proxy was not tried";
  EXPECT_TRUE(proxy.requests()[0].starts_with("CONNECT game.test:443 HTTP/"));
}

// The system's own resolver, with the proxy the environment names for https and the hosts it
// leaves out of it: the game's host is probed directly when no_proxy names it.
TEST_F(Connectivity, TheEnvironmentsProxyAndItsExceptionsAreHonoured) {
  EnvGuard env({{"https_proxy", "http://127.0.0.5:3128"},
                {"http_proxy", std::nullopt},
                {"no_proxy", "game.test,.example.test"},
                {"HTTPS_PROXY", std::nullopt},
                {"HTTP_PROXY", std::nullopt},
                {"NO_PROXY", std::nullopt}});
  EXPECT_EQ(proxies_for("other.test"), std::vector<std::string>{"http://127.0.0.5:3128"});
  EXPECT_EQ(proxies_for("game.test"), std::vector<std::string>{"direct://"});
  EXPECT_EQ(proxies_for("play.example.test"), std::vector<std::string>{"direct://"});
}

// An automatic proxy configuration whose server cannot be reached: the lookup is given up within
// the probe's own limit (the direct route is tried then), its answer awaited before the probe
// ends.
TEST_F(Connectivity, ALookupThatNeverAnswersIsGivenUpWithinTheProbesLimit) {
  HostsFile hosts("127.0.0.1 game.test\n");
  ResolverAnswers answers;
  answers.hangs = true;
  g_autoptr(GProxyResolver) system = test_resolver(answers);
  Listener game("127.0.0.1");
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(probe_game_host("game.test", system));
  // The fault waits the resolver's own 10 s.
  EXPECT_LT(since(start), CONNECT_TIMEOUT + milliseconds(3000));
  std::lock_guard lock(answers.mutex);
  EXPECT_EQ(answers.cancelled, 1);
  EXPECT_EQ(answers.answered, 1) << "the lookup was left on its way";
}

// A proxy that asks for a password: the network is there, and the web engine asks the player to
// sign in, as a browser would; also when the settings carry a password the proxy turns down (one
// changed since it was saved).
TEST_F(Connectivity, AProxyThatAsksForAPasswordIsTheNetworkReached) {
  HostsFile hosts("192.0.2.77 game.test\n");
  for (const char* named : {"http://127.0.0.5:3128", "http://player:old-password@127.0.0.5:3128"}) {
    SCOPED_TRACE(named);
    g_autoptr(GProxyResolver) system = g_simple_proxy_resolver_new(named, nullptr);
    ConnectProxy proxy("127.0.0.5", ConnectProxy::Kind::AsksForPassword);
    EXPECT_TRUE(probe_game_host("game.test", system));
    EXPECT_EQ(proxy.requests().size(), 1u);
  }
}

// An automatic configuration that takes a second to answer (its script fetched from a slow
// server): its proxy is the way, not the direct route.
TEST_F(Connectivity, ASlowLookupIsWaitedForWithinTheProbesLimit) {
  HostsFile hosts("192.0.2.77 game.test\n");  // no direct route
  ResolverAnswers answers;
  answers.by_scheme = {{"https", {"http://127.0.0.5:3128"}}};
  answers.takes = milliseconds(1000);
  g_autoptr(GProxyResolver) system = test_resolver(answers);
  Listener game("127.0.0.1");
  ConnectProxy proxy("127.0.0.5");
  EXPECT_TRUE(probe_game_host("game.test", system));
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(RetryWait, EndsWithinOneSliceOfARequest) {
  std::atomic<bool> retry = false;
  std::thread requester([&] {
    std::this_thread::sleep_for(milliseconds(450));
    handle_page_message(retry, "retry");
  });
  const auto start = Clock::now();
  wait_before_next_check(retry);
  const auto elapsed = since(start);
  requester.join();
  EXPECT_GE(elapsed, milliseconds(450));
  // Noticed at the end of its 100 ms slice; the fault waits the whole 3 s.
  EXPECT_LT(elapsed, milliseconds(450 + 1500));
  EXPECT_FALSE(retry.load()) << "the request was not consumed";
}

TEST(RetryWait, RequestsMadeBeforeTheWaitCollapseIntoOneShortWait) {
  std::atomic<bool> retry = false;
  for (int i = 0; i < 3; ++i) handle_page_message(retry, "retry");  // e.g. during a check
  const auto start = Clock::now();
  wait_before_next_check(retry);
  EXPECT_GE(since(start), milliseconds(100));  // one slice
  EXPECT_LT(since(start), milliseconds(2 * 100 + 100));
  EXPECT_FALSE(retry.load()) << "a second early check would follow";
}

void ignore_signal(int) {}

TEST(RetryWait, SignalsDoNotShortenTheFullWait) {
  struct sigaction action {};
  action.sa_handler = ignore_signal;  // no SA_RESTART: the sleep really is interrupted
  struct sigaction old {};
  sigaction(SIGUSR1, &action, &old);
  std::atomic<bool> retry = false;
  std::atomic<bool> done = false;
  Clock::duration elapsed{};
  std::thread waiter([&] {
    const auto start = Clock::now();
    wait_before_next_check(retry);
    elapsed = Clock::now() - start;
    done = true;
  });
  for (int i = 0; i < 40 && !done; ++i) {
    pthread_kill(waiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(milliseconds(37));
  }
  waiter.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GE(elapsed, milliseconds(30 * 100));  // 30 slices of 100 ms
  EXPECT_LT(elapsed, milliseconds(30 * 100 + 1000));
}

TEST(PageMessage, OnlyTheExactRetryMessageSetsTheFlag) {
  for (const char* body :
       {"Retry", "retry ", " retry", "RETRY", "", "retry\n", "[object Object]"}) {
    std::atomic<bool> retry = false;
    handle_page_message(retry, body);
    EXPECT_FALSE(retry.load()) << '"' << body << '"';
  }
  std::atomic<bool> retry = false;
  handle_page_message(retry, "retry");
  EXPECT_TRUE(retry.load());
}

bool wait_until(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// The checker's loop on its own thread, as start-up runs it, with the time of every event it
// posts. Everything the thread uses is its own or shared, so a checker that never ends (a fault)
// is left running rather than joined forever.
class CheckerRun {
 public:
  CheckerRun(const std::string& host, FirstCheck first = FirstCheck::AtOnce)
      : start_(Clock::now()) {
    auto queue = queue_;
    auto retry = retry_;
    auto finished = finished_;
    thread_ = std::thread([=] {
      run_connectivity_checker(host, AppEventPoster(queue), *retry, first);
      *finished = true;
    });
  }
  ~CheckerRun() {
    if (wait_until([&] { return finished_->load(); }, milliseconds(5000))) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

  struct Posted {
    bool online;
    milliseconds at;  // since the checker started
  };

  // The next event, within `timeout`.
  std::optional<Posted> next(milliseconds timeout = milliseconds(15000)) {
    std::optional<LoopEvent> event;
    if (!wait_until([&] { return (event = queue_->pop()).has_value(); }, timeout))
      return std::nullopt;
    const AppEvent& app = std::get<LoopEvent::App>(event->value).event;
    return Posted{std::holds_alternative<AppEvent::Online>(app.value), since(start_)};
  }

  void request_retry() { handle_page_message(*retry_, "retry"); }
  bool ends() {
    return wait_until([&] { return finished_->load(); }, milliseconds(5000));
  }
  milliseconds elapsed() const { return since(start_); }

 private:
  Clock::time_point start_;
  std::shared_ptr<EventQueue> queue_ = std::make_shared<EventQueue>();
  RetryFlag retry_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

TEST_F(Connectivity, ChecksAtOnceThenEvery3sPostingOfflineEachTimeThenOnlineOnceAndEnds) {
  // Nothing listens on 127.0.0.21: each check fails at once, so the events show the cadence.
  CheckerRun checker("127.0.0.21");
  std::vector<milliseconds> offline;
  for (int i = 0; i < 3; ++i) {
    const auto event = checker.next();
    ASSERT_TRUE(event && !event->online);
    offline.push_back(event->at);
  }
  EXPECT_LT(offline[0], milliseconds(1500)) << "the first check did not run at once";
  for (std::size_t i = 1; i < offline.size(); ++i) {
    // Seen by polling the queue every 2 ms, so each time may be late by a few milliseconds.
    const auto gap = offline[i] - offline[i - 1];
    EXPECT_GE(gap, milliseconds(3000 - 500)) << "a wait shorter than 30 slices of 100 ms";
    EXPECT_LT(gap, milliseconds(3000 + 500));
  }
  // "Try again" during the wait: the next check within one slice.
  std::this_thread::sleep_for(milliseconds(1000));
  Listener listener("127.0.0.21");  // and this time the host answers
  const auto asked = checker.elapsed();
  checker.request_retry();
  const auto online = checker.next();
  ASSERT_TRUE(online && online->online);
  EXPECT_LT(online->at - asked, milliseconds(1500));  // within a slice; the fault waits 3 s
  EXPECT_TRUE(checker.ends()) << "the checker goes on after Online";
  EXPECT_FALSE(checker.next(milliseconds(300)).has_value()) << "more than one Online";
}

TEST_F(Connectivity, TryAgainDuringACheckEndsTheWaitAfterItsFirstSlice) {
  // Connection attempts to 127.0.0.22 get no answer: each check takes the whole 3.5 s.
  auto silent = std::make_unique<Listener>("127.0.0.22", 0);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const SocketAddress address = silent->address();
    connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(milliseconds(200));
  CheckerRun checker("127.0.0.22");
  std::this_thread::sleep_for(milliseconds(1000));
  checker.request_retry();  // while the first check runs
  const auto first = checker.next();
  const auto second = checker.next();
  ASSERT_TRUE(first && second);
  EXPECT_GE(first->at, milliseconds(3500 - 500));
  EXPECT_LT(first->at, milliseconds(3500 + 1000));
  // One slice of 100 ms, then another 3.5 s check: not a whole 3 s wait.
  EXPECT_GE(second->at - first->at, milliseconds(3500 - 500));
  EXPECT_LT(second->at - first->at, milliseconds(3500 + 1500));  // the fault adds a 3 s wait
  // The host answers at last, which ends the checker.
  for (int fd : fillers) close(fd);
  silent.reset();
  Listener listener("127.0.0.22");
  checker.request_retry();
  const auto online = checker.next();
  EXPECT_TRUE(online && online->online);
}

TEST_F(Connectivity, ARestartedCheckerWaitsOnceBeforeItsFirstCheckUnlessAsked) {
  {
    CheckerRun checker("127.0.0.24", FirstCheck::AfterWait);
    const auto event = checker.next();
    ASSERT_TRUE(event && !event->online);
    EXPECT_GE(event->at, milliseconds(3000));
    EXPECT_LT(event->at, milliseconds(3000 + 500));
    Listener listener("127.0.0.24");
    checker.request_retry();
    ASSERT_TRUE(checker.next().value_or(CheckerRun::Posted{false, {}}).online);
  }
  Listener listener("127.0.0.25");
  CheckerRun checker("127.0.0.25", FirstCheck::AfterWait);
  std::this_thread::sleep_for(milliseconds(500));
  const auto asked = checker.elapsed();
  checker.request_retry();
  const auto event = checker.next();
  ASSERT_TRUE(event && event->online);
  EXPECT_LT(event->at - asked, milliseconds(1500));  // within a slice; the fault waits 3 s
}

TEST(CheckerThread, ANewThreadThatCannotBeMadeIsAReasonNotTheEndOfTheProgram) {
  auto queue = std::make_shared<EventQueue>();
  const RetryFlag retry = std::make_shared<std::atomic<bool>>(false);
  int spawns = 0;
  const auto error = try_start_connectivity_checker(
      AppEventPoster(queue), retry, FirstCheck::AfterWait, [&](void* (*)(void*), void*) {
        ++spawns;
        return EAGAIN;  // a thread or memory limit
      });
  EXPECT_EQ(spawns, 1);
  EXPECT_EQ(error, std::optional<std::string>("Resource temporarily unavailable"));
  EXPECT_EQ(retry.use_count(), 1) << "the unstarted checker's share was kept";
  EXPECT_EQ(queue.use_count(), 1);

  // The real thread: detached, and it checks (the game host is unknown in this network: Offline
  // at once). Its 2 MiB stack cannot be seen from inside, since the C library may hand it a
  // larger cached one; the program test that fails the checker's thread finds it by that size.
  struct Seen {
    std::atomic<bool> done = false;
    int detach = -1;
  };
  static Seen seen;
  ASSERT_EQ(spawn_detached_thread(
                [](void*) -> void* {
                  pthread_attr_t attributes;
                  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
                    pthread_attr_getdetachstate(&attributes, &seen.detach);
                    pthread_attr_destroy(&attributes);
                  }
                  seen.done = true;
                  return nullptr;
                },
                nullptr),
            0);
  ASSERT_TRUE(wait_until([] { return seen.done.load(); }, milliseconds(5000)));
  EXPECT_EQ(seen.detach, PTHREAD_CREATE_DETACHED);
  EXPECT_EQ(try_start_connectivity_checker(AppEventPoster(queue), retry, FirstCheck::AtOnce),
            std::nullopt);
  std::optional<LoopEvent> event;
  ASSERT_TRUE(wait_until([&] { return (event = queue->pop()).has_value(); }, milliseconds(5000)));
  EXPECT_TRUE(std::holds_alternative<AppEvent::Offline>(
      std::get<LoopEvent::App>(event->value).event.value));
}

// Lets the default main context deliver what it has until `done` holds or `timeout` passes.
bool iterate_until(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done() && Clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return done();
}

TEST_F(Connectivity, TheNetworkComingBackEndsTheWaitAndItsLossDoesNot) {
  // The sandbox's network has no default route, so the system reports no network.
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  ASSERT_FALSE(g_network_monitor_get_network_available(monitor));
  const RetryFlag retry = std::make_shared<std::atomic<bool>>(false);
  watch_network_changes(retry);
  int reports = 0;
  const gulong counter = g_signal_connect(
      monitor, "network-changed",
      G_CALLBACK(+[](GNetworkMonitor*, gboolean, gpointer count) { ++*static_cast<int*>(count); }),
      &reports);
  struct Case {
    const char* change;
    bool available;
  };
  for (const Case& c :
       {Case{"ip route add default dev lo", true}, Case{"ip route del default", false}}) {
    SCOPED_TRACE(c.change);
    std::atomic<bool> done = false;
    Clock::duration waited{};
    std::thread waiter([&] {
      const auto start = Clock::now();
      wait_before_next_check(*retry);
      waited = Clock::now() - start;
      done = true;
    });
    std::this_thread::sleep_for(milliseconds(300));  // the wait is under way
    const int before = reports;
    ASSERT_EQ(std::system(c.change), 0);
    EXPECT_TRUE(iterate_until([&] { return reports > before; }, milliseconds(5000)))
        << "the system did not report the change";
    EXPECT_EQ(g_network_monitor_get_network_available(monitor), c.available);
    EXPECT_TRUE(iterate_until([&] { return done.load(); }, milliseconds(5000)));
    waiter.join();
    if (c.available) {
      // Within the slice after the report, instead of the rest of the 3 s.
      EXPECT_LT(waited, milliseconds(300 + 1000));
    } else {
      EXPECT_GE(waited, milliseconds(3000));
    }
    retry->store(false);
  }
  g_signal_handler_disconnect(monitor, counter);
}

}  // namespace
