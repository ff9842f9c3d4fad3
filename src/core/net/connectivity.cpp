#include "net/connectivity.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <glib.h>
#include <gnu/libc-version.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <resolv.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "common/fatal_error.h"
#include "config.h"

namespace {

using Clock = std::chrono::steady_clock;

SocketAddress with_port(const sockaddr* address, std::uint16_t port) {
  SocketAddress out;
  if (address->sa_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    v4.sin_port = htons(port);
    std::memcpy(&out.storage, &v4, sizeof v4);
    out.length = sizeof v4;
  } else {
    sockaddr_in6 v6;  // flow information and scope id stay as the resolver gave them
    std::memcpy(&v6, address, sizeof v6);
    v6.sin6_port = htons(port);
    std::memcpy(&out.storage, &v6, sizeof v6);
    out.length = sizeof v6;
  }
  return out;
}

std::optional<SocketAddress> numeric_address(const std::string& host, std::uint16_t port) {
  sockaddr_in v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return with_port(reinterpret_cast<const sockaddr*>(&v4), port);
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return with_port(reinterpret_cast<const sockaddr*>(&v6), port);
  }
  return std::nullopt;
}

// glibc before 2.26 did not notice a changed resolv.conf (a network that came up later) by itself.
void reload_resolver_if_needed() {
  unsigned major = 0, minor = 0;
  if (std::sscanf(gnu_get_libc_version(), "%u.%u", &major, &minor) == 2 &&
      (major < 2 || (major == 2 && minor < 26))) {
    res_init();
  }
}

bool set_non_blocking(int fd, bool on) {
  int value = on ? 1 : 0;
  return ioctl(fd, FIONBIO, &value) == 0;
}

bool await_connection(int fd) {
  const Clock::time_point start = Clock::now();
  for (;;) {
    const auto elapsed = std::max(Clock::duration::zero(), Clock::now() - start);
    if (elapsed >= CONNECT_TIMEOUT) return false;
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(CONNECT_TIMEOUT - elapsed).count();
    const int timeout_ms =
        remaining <= 0 ? 1 : static_cast<int>(std::min<long long>(remaining, INT_MAX));

    pollfd entry{fd, POLLOUT, 0};
    const int ready = poll(&entry, 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) continue;
    if (entry.revents & (POLLERR | POLLHUP)) {
      int error = 0;
      socklen_t length = sizeof error;
      (void)getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);  // clears it; fails regardless
      return false;
    }
    return true;
  }
}

// How long an operation may take to give its callback once cancelled.
constexpr std::chrono::milliseconds CANCEL_GRACE{500};

// A timer on `context` that calls `fire(data)` once.
GSource* attach_timer(GMainContext* context, std::chrono::milliseconds after, GSourceFunc fire,
                      gpointer data) {
  GSource* timer = g_timeout_source_new(static_cast<guint>(after.count()));
  g_source_set_callback(timer, fire, data, nullptr);
  g_source_attach(timer, context);
  return timer;
}

// Runs one asynchronous GIO operation on a main context of this thread's own, started by
// `start(cancellable, finished)`, which must call `finished` from its callback. Cancelled after
// `limit`; returns once its callback has come (GIO calls it after a cancel too), or CANCEL_GRACE
// after the cancel at the latest. What it left on its way (a connection attempt beside the one
// that won) is cancelled and given its callback, for a bounded while, before the context goes.
void run_bounded(std::chrono::milliseconds limit,
                 const std::function<void(GCancellable*, std::function<void()>)>& start) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  // Shared with the callback, which may come after this function returns.
  auto done = std::make_shared<bool>(false);
  start(cancellable, [done] { *done = true; });
  bool given_up = false;
  GSource* cancel = attach_timer(
      context, limit,
      [](gpointer data) {
        g_cancellable_cancel(static_cast<GCancellable*>(data));
        return G_SOURCE_REMOVE;
      },
      cancellable);
  GSource* give_up = attach_timer(
      context, limit + CANCEL_GRACE,
      [](gpointer data) {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &given_up);
  while (!*done && !given_up) g_main_context_iteration(context, TRUE);
  for (GSource* timer : {cancel, give_up}) {
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  g_cancellable_cancel(cancellable);
  const Clock::time_point drain_until = Clock::now() + std::chrono::milliseconds(200);
  while (g_main_context_pending(context) && Clock::now() < drain_until) {
    g_main_context_iteration(context, FALSE);
  }
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

struct CheckerThread {
  std::string host;
  AppEventPoster poster;
  RetryFlag retry;
  FirstCheck first;
};

void* checker_thread_main(void* data) {
  std::unique_ptr<CheckerThread> checker(static_cast<CheckerThread*>(data));
  run_connectivity_checker(checker->host, checker->poster, *checker->retry, checker->first);
  return nullptr;  // releases the poster and the flag
}

}  // namespace

std::vector<SocketAddress> resolve_probe_addresses(const std::string& host, std::uint16_t port) {
  if (auto numeric = numeric_address(host, port)) return {*numeric};

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0) {
    reload_resolver_if_needed();
    return {};
  }
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
      addresses.push_back(with_port(entry->ai_addr, port));
    }
  }
  freeaddrinfo(results);
  return addresses;
}

bool connect_with_timeout(const SocketAddress& address) {
  const int fd = socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = false;
  if (set_non_blocking(fd, true)) {
    const int result =
        connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    const int connect_error = errno;
    if (set_non_blocking(fd, false)) {
      if (result == 0) {
        connected = true;
      } else if (connect_error == EINPROGRESS) {
        connected = await_connection(fd);
      }
    }
  }
  close(fd);
  return connected;
}

std::vector<std::string> proxies_for(const std::string& host, GProxyResolver* resolver) {
  if (resolver == nullptr) resolver = g_proxy_resolver_get_default();
  const std::string address = "https://" + host + ":" + std::to_string(PROBE_PORT);
  // An automatic configuration whose server cannot be reached would hold the check for the
  // resolver's own time limit: it gets the probe's, and then the direct route, as browsers do.
  auto found = std::make_shared<std::vector<std::string>>();
  run_bounded(CONNECT_TIMEOUT, [&](GCancellable* cancellable, std::function<void()> finished) {
    struct Lookup {
      std::shared_ptr<std::vector<std::string>> found;
      std::function<void()> finished;
    };
    g_proxy_resolver_lookup_async(
        resolver, address.c_str(), cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(data));
          g_auto(GStrv) proxies =
              g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, nullptr);
          for (gchar** proxy = proxies; proxy != nullptr && *proxy != nullptr; ++proxy) {
            lookup->found->emplace_back(*proxy);
          }
          lookup->finished();
        },
        new Lookup{found, std::move(finished)});
  });
  std::vector<std::string> proxies = *found;
  if (proxies.empty()) proxies.emplace_back("direct://");
  return proxies;
}

bool connect_through_proxy(const std::string& proxy, const std::string& host) {
  // GIO speaks the proxies' protocols, on a main context of this thread's own for the one
  // attempt, so that it can be given up after CONNECT_TIMEOUT.
  g_autoptr(GSocketClient) client = g_socket_client_new();
  g_autoptr(GProxyResolver) only = g_simple_proxy_resolver_new(proxy.c_str(), nullptr);
  g_socket_client_set_proxy_resolver(client, only);
  g_autoptr(GSocketConnectable) target =
      g_network_address_new(host.c_str(), static_cast<guint16>(PROBE_PORT));
  auto reached = std::make_shared<bool>(false);
  run_bounded(CONNECT_TIMEOUT, [&](GCancellable* cancellable, std::function<void()> finished) {
    struct Attempt {
      std::shared_ptr<bool> reached;
      std::function<void()> finished;
    };
    g_socket_client_connect_async(
        client, target, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
          g_autoptr(GError) error = nullptr;
          g_autoptr(GSocketConnection) connection =
              g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
          // A proxy that asks for a password is the network reached: the web engine asks the
          // player to sign in, as a browser does.
          *attempt->reached = connection != nullptr ||
                              g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PROXY_NEED_AUTH) ||
                              g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PROXY_AUTH_FAILED);
          if (connection != nullptr) {
            (void)g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
          }
          attempt->finished();
        },
        new Attempt{reached, std::move(finished)});
  });
  return *reached;
}

bool probe_game_host(const std::string& host, GProxyResolver* resolver) {
  const std::vector<std::string> proxies = proxies_for(host, resolver);
  const std::size_t tried = std::min(proxies.size(), MAX_ADDRESSES_PER_CHECK);
  for (std::size_t i = 0; i < tried; ++i) {
    if (proxies[i] != "direct://") {
      if (connect_through_proxy(proxies[i], host)) return true;
      continue;
    }
    const std::vector<SocketAddress> addresses = resolve_probe_addresses(host, PROBE_PORT);
    const std::size_t direct = std::min(addresses.size(), MAX_ADDRESSES_PER_CHECK);
    for (std::size_t k = 0; k < direct; ++k) {
      if (connect_with_timeout(addresses[k])) return true;
    }
  }
  return false;
}

void wait_before_next_check(std::atomic<bool>& retry) {
  constexpr auto slice_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(WAIT_SLICE).count();
  for (int slice = 0; slice < WAIT_SLICE_COUNT; ++slice) {
    timespec request{slice_ns / 1'000'000'000, slice_ns % 1'000'000'000};
    timespec remaining{};
    int result = 0;
    // A signal must not shorten the wait: sleep again for what was left.
    while ((result = clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining)) == EINTR) {
      request = remaining;
    }
    // Without its clock the checker would probe back to back: wait the slice out regardless.
    if (result != 0) (void)poll(nullptr, 0, static_cast<int>(WAIT_SLICE.count()));
    if (retry.exchange(false)) return;
  }
}

void request_check_now(std::atomic<bool>& retry) {
  retry.store(true);
}

void handle_page_message(std::atomic<bool>& retry, std::string_view body) {
  if (body != "retry") return;
  g_debug("the page asks for the next check now");
  request_check_now(retry);
}

void run_connectivity_checker(const std::string& host, const AppEventPoster& poster,
                              std::atomic<bool>& retry, FirstCheck first) {
  if (first == FirstCheck::AfterWait) wait_before_next_check(retry);
  // A failed post (the main loop is gone) changes nothing here.
  for (;;) {
    if (probe_game_host(host)) {
      g_debug("the game's host answered");
      (void)poster.post(AppEvent::Online{});
      return;
    }
    (void)poster.post(AppEvent::Offline{});
    wait_before_next_check(retry);
  }
}

int spawn_detached_thread(void* (*entry)(void*), void* argument) {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) return error;
  error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (error == 0) error = pthread_attr_setstacksize(&attributes, 2 * 1024 * 1024);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attributes, entry, argument);
  pthread_attr_destroy(&attributes);
  return error;
}

std::optional<std::string> try_start_connectivity_checker(AppEventPoster poster, RetryFlag retry,
                                                          FirstCheck first,
                                                          const ThreadSpawner& spawn) {
  auto checker = std::make_unique<CheckerThread>(
      CheckerThread{std::string(GameHost), std::move(poster), std::move(retry), first});
  if (const int error = spawn(checker_thread_main, checker.get()); error != 0) {
    return std::string(std::strerror(error));
  }
  g_debug("connectivity check started: first check %s",
          first == FirstCheck::AtOnce ? "at once" : "after a wait");
  (void)checker.release();  // the thread owns it now
  return std::nullopt;
}

void start_connectivity_checker(AppEventPoster poster, RetryFlag retry) {
  if (auto error =
          try_start_connectivity_checker(std::move(poster), std::move(retry), FirstCheck::AtOnce)) {
    fatal_error("failed to spawn thread", *error);
  }
}
