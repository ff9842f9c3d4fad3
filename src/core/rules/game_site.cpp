#include "rules/game_site.h"

#include <libsoup/soup.h>

#include <algorithm>

#include "config.h"

namespace {

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower;
}

// The scheme of an http(s) address, in lower case; empty for anything else.
std::string web_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme = ascii_lower(uri.substr(0, colon));
  if (scheme != "http" && scheme != "https") return {};
  return scheme;
}

bool is_ip_address(const std::string& host) {
  if (host.starts_with('[')) return true;  // IPv6, as the engine writes it
  return g_hostname_is_ip_address(host.c_str()) != FALSE;
}

}  // namespace

std::string host_of(std::string_view uri) {
  if (web_scheme(uri).empty()) return {};
  std::string_view rest = uri.substr(uri.find(':') + 1);
  // The engine writes "//" after the scheme; a backslash is a slash to it in web addresses.
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  // Whatever stands before the last "@" is a user name and password, never the host.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    const auto end = authority.find(']');
    return end == std::string_view::npos ? std::string(authority)
                                         : ascii_lower(authority.substr(0, end + 1));
  }
  return ascii_lower(authority.substr(0, authority.find(':')));
}

Site site_of(std::string_view uri) {
  std::string host = host_of(uri);
  if (host.empty()) return {};
  // "example.com." is the same name as "example.com".
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  Site site{web_scheme(uri), host};
  if (is_ip_address(host)) return site;
  g_autoptr(GError) error = nullptr;
  if (const char* domain = soup_tld_get_base_domain(host.c_str(), &error)) {
    site.domain = domain;
  } else if (g_error_matches(error, SOUP_TLD_ERROR, SOUP_TLD_ERROR_NO_BASE_DOMAIN)) {
    // A suffix the list does not know is a public suffix of one label, as browsers take it: the
    // site is its last two labels (or the single label itself).
    const auto last = host.rfind('.');
    const auto before =
        last == std::string::npos || last == 0 ? std::string::npos : host.rfind('.', last - 1);
    if (before != std::string::npos) site.domain = host.substr(before + 1);
  }
  // Otherwise the host is itself a public suffix ("github.io"): it stands for itself.
  return site;
}

GameSite game_site_at_start() {
  return {{site_of(GameUrl)}, {host_of(GameUrl)}};
}

namespace {

bool on_game_site(const GameSite& game, const Site& site) {
  return std::find(game.sites.begin(), game.sites.end(), site) != game.sites.end();
}

std::string comparable_host(std::string_view uri) {
  std::string host = host_of(uri);
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  return host;
}

}  // namespace

Place place_of(const GameSite& game, std::string_view uri, Arrival arrival) {
  const Site site = site_of(uri);
  if (site.domain.empty()) return Place::Elsewhere;
  if (arrival == Arrival::GameLoad) return Place::Game;
  if (!on_game_site(game, site)) return Place::Elsewhere;
  const std::string host = comparable_host(uri);
  if (std::find(game.hosts.begin(), game.hosts.end(), host) != game.hosts.end()) {
    return Place::Game;
  }
  return arrival == Arrival::ByThePage ? Place::Game : Place::OwnSite;
}

void learn(GameSite& game, std::string_view uri, Arrival arrival, Place place) {
  const Site site = site_of(uri);
  if (site.domain.empty() || place != Place::Game) return;
  if (arrival == Arrival::GameLoad && !on_game_site(game, site)) game.sites.push_back(site);
  std::string host = comparable_host(uri);
  if (std::find(game.hosts.begin(), game.hosts.end(), host) == game.hosts.end()) {
    game.hosts.push_back(std::move(host));
  }
}
