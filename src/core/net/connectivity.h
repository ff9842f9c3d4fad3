#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/event_queue.h"

using GProxyResolver = struct _GProxyResolver;

// Set by the page's "Try again" button (main thread); read and cleared by the checker thread.
using RetryFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::uint16_t PROBE_PORT = 443;
inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{3500};
inline constexpr std::size_t MAX_ADDRESSES_PER_CHECK = 3;
inline constexpr std::chrono::milliseconds WAIT_SLICE{100};
inline constexpr int WAIT_SLICE_COUNT = 30;

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The addresses a check tries, in resolver order, each with `port`: the host itself when it is a
// numeric IPv4 or IPv6 address, otherwise the IPv4 and IPv6 results of getaddrinfo. Empty when
// the lookup fails.
std::vector<SocketAddress> resolve_probe_addresses(const std::string& host, std::uint16_t port);

// One TCP connection attempt, limited to CONNECT_TIMEOUT. Nothing is sent; the socket is closed
// as soon as the outcome is known.
bool connect_with_timeout(const SocketAddress& address);

// The proxies the system names for the game's address (https://host:PROBE_PORT), in order:
// "direct://" for a direct connection, which is also the answer when the resolver has none, or
// none within CONNECT_TIMEOUT (an automatic configuration whose server cannot be reached).
// `resolver`: the system's (the desktop's proxy settings, or the environment's https_proxy and
// no_proxy) when null.
std::vector<std::string> proxies_for(const std::string& host, GProxyResolver* resolver = nullptr);

// One attempt through `proxy` (http://, socks5://, ... as the resolver names it): true when the
// proxy tunnels to PROBE_PORT of `host` (it reached the host) within CONNECT_TIMEOUT, or asks for
// a password (the player signs in through the web engine). Nothing is sent through the tunnel.
bool connect_through_proxy(const std::string& proxy, const std::string& host);

// One check: true when one of the first MAX_ADDRESSES_PER_CHECK addresses of `host` accepts a
// connection on PROBE_PORT; where the system names a proxy for the game's address, when the proxy
// reaches the host.
bool probe_game_host(const std::string& host, GProxyResolver* resolver = nullptr);

// Up to WAIT_SLICE_COUNT sleeps of WAIT_SLICE; ends after the first slice that finds the flag set,
// clearing it.
void wait_before_next_check(std::atomic<bool>& retry);

// Ends the checker's wait within one slice; requests made before it looks collapse into one.
void request_check_now(std::atomic<bool>& retry);

// A message from the page bridge: exactly "retry" asks for the next check now.
void handle_page_message(std::atomic<bool>& retry, std::string_view body);

// When the checker's first check runs: at once at start-up; after one wait (cut short like any
// other) when the game failed to load after the host had answered, so a host that accepts
// connections but does not serve the game costs at most one load attempt per wait.
enum class FirstCheck { AtOnce, AfterWait };

// The checker's loop: checks `host` until it answers, posting Offline after every failed check
// and Online once, then returns.
void run_connectivity_checker(const std::string& host, const AppEventPoster& poster,
                              std::atomic<bool>& retry, FirstCheck first = FirstCheck::AtOnce);

// Makes a detached thread running `entry(argument)`: 0, or the error number of pthread_create.
using ThreadSpawner = std::function<int(void* (*entry)(void*), void* argument)>;

// A detached thread with the 2 MiB stack the checker needs (not the process's 8 MiB default).
int spawn_detached_thread(void* (*entry)(void*), void* argument);

// Starts the checker for the game host on a thread of its own. The reason (the system's words)
// when no thread could be made; nothing is started then.
std::optional<std::string> try_start_connectivity_checker(
    AppEventPoster poster, RetryFlag retry, FirstCheck first,
    const ThreadSpawner& spawn = spawn_detached_thread);

// The checker at start-up, where it cannot be done without: fatal when no thread can be made.
void start_connectivity_checker(AppEventPoster poster, RetryFlag retry);
