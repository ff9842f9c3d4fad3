// Whether a page is the game: the host as the engine has it, sites as the web compares them, and
// how the page came to be on the view.

#include <gtest/gtest.h>

#include "rules/game_site.h"

namespace {

// Has to be a string literal: the rows rely on the compiler joining adjacent literals, which keeps
// them plain const char*.
#define HOST TK_EXPECTED_GAME_HOST

TEST(GameSite, TheHostIsTheEnginesAndNeverEmptyForAWebAddress) {
  // An @ counts only inside the authority: what stands before it there is user info, even when it
  // looks like the game's host and port, and the host is what follows. After a slash, question
  // mark, hash or backslash the authority has ended, so a later @ changes nothing. The port is
  // dropped, letters are lowered, an IPv6 host keeps its brackets, and broken percent escapes in
  // the path or query do not cost the host.
  const std::pair<const char*, const char*> rows[] = {
      {"https://" HOST "/?src=desktop", HOST},
      {"https://" HOST "/promo.html?off=50%", HOST},
      {"https://" HOST "/%zz/100%?a=%&b=%%#%", HOST},
      {"HTTPS://PLAY." HOST ":8443/x", "play." HOST},
      {"https://user:pass@" HOST "/", HOST},
      {"https://" HOST "@evil.test/", "evil.test"},
      {"https://" HOST ":443@evil.test:8443/", "evil.test"},
      {"https://evil.test/@" HOST, "evil.test"},
      {"https://evil.test?@" HOST, "evil.test"},
      {"https://evil.test#@" HOST, "evil.test"},
      {"https://evil.test\\@" HOST "/", "evil.test"},
      {"http://192.0.2.7:8080/", "192.0.2.7"},
      {"http://[2001:db8::1]:8080/x", "[2001:db8::1]"},
      {"https://xn--trvikkorvo-k7a.com/login", "xn--trvikkorvo-k7a.com"},
      {"about:blank", ""},
      {"file:///home/player/index.html", ""},
      {"data:text/html,hello", ""},
      {"javascript:alert(1)", ""},
      {"not an address", ""},
      {"", ""},
  };
  for (const auto& [uri, host] : rows) EXPECT_EQ(host_of(uri), host) << uri;
}

TEST(GameSite, SitesAreComparedAsTheWebComparesThem) {
  struct Row {
    const char* a;
    const char* b;
    bool same;
  };
  const Row rows[] = {
      {"https://" HOST "/", "https://play." HOST "/x", true},
      {"https://" HOST "/", "https://www." HOST "/", true},
      {"https://a.b." HOST "/", "https://" HOST ":8443/", true},
      {"https://" HOST "/", "http://" HOST "/", false},  // the scheme counts
      {"https://" HOST "/", "https://" HOST ".evil.test/", false},
      {"https://" HOST "/", "https://" HOST "@evil.test/", false},
      {"https://" HOST "/", "https://evil" HOST "/", false},
      {"https://" HOST "/", "https://xn--trvikkorvo-k7a.com/", false},
      {"https://a.github.io/", "https://b.github.io/", false},  // a public suffix
      {"https://a.github.io/", "https://x.a.github.io/", true},
      {"https://shop.example.co.uk/", "https://www.example.co.uk/", true},
      {"https://example.co.uk/", "https://other.co.uk/", false},
      {"https://play.example.test/", "https://example.test/", true},  // a suffix nobody lists
      {"https://192.0.2.7/", "https://192.0.2.8/", false},
      {"https://192.0.2.7/", "https://192.0.2.7:8443/", true},
      {"http://[2001:db8::1]/", "http://[2001:db8::2]/", false},
      {"https://localhost/", "https://localhost:8443/", true},
      {"https://" HOST "./", "https://" HOST "/", true},
      {"https://PLAY." HOST "/", "https://" HOST "/", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(site_of(row.a) == site_of(row.b), row.same) << row.a << " and " << row.b;
  }
  // The rows above only show which sites are equal; this pins the value itself, with the subdomain
  // gone and the lone percent sign harmless.
  EXPECT_EQ(site_of("https://play." HOST "/?off=50%"), (Site{"https", HOST}));
  // An address without a host gives the empty Site, so two of them would compare equal.
  EXPECT_EQ(site_of("about:blank"), Site{});
}

TEST(GameSite, ThePagesTheGameWentToByItselfAreTheGameThoseOfItsSiteByALinkAreNot) {
  // Carried through all the rows, so a row's expected place can depend on those before it. The
  // play host is OwnSite on a revisit, becomes Game once the page itself goes there, and from then
  // on is Game by a link or a revisit too.
  GameSite game = game_site_at_start();
  struct Row {
    const char* uri;
    Arrival arrival;
    // OwnSite is a page on the game's site whose host has not become the game's; Elsewhere is
    // another site, which includes the same host over http.
    Place place;
  };
  // In this order: what a page shows is learned before the next.
  const Row rows[] = {
      {"https://" HOST "/?src=desktop", Arrival::GameLoad, Place::Game},
      {"https://" HOST "/promo.html?off=50%", Arrival::ByALink, Place::Game},
      {"https://www." HOST "/", Arrival::ByThePage, Place::Game},
      {"https://status." HOST "/", Arrival::ByALink, Place::OwnSite},
      {"https://status." HOST "/", Arrival::Revisit, Place::OwnSite},
      {"https://play." HOST "/", Arrival::Revisit, Place::OwnSite},
      {"https://play." HOST "/", Arrival::ByThePage, Place::Game},  // a launcher's "Play"
      {"https://play." HOST "/level2", Arrival::ByALink, Place::Game},
      {"https://play." HOST "/", Arrival::Revisit, Place::Game},
      {"http://" HOST "/", Arrival::ByThePage, Place::Elsewhere},
      {"https://" HOST ".evil.test/", Arrival::ByThePage, Place::Elsewhere},
      {"https://" HOST "@evil.test/", Arrival::ByThePage, Place::Elsewhere},
      {"https://xn--trvikkorvo-k7a.com/", Arrival::ByThePage, Place::Elsewhere},
      {"https://a.github.io/", Arrival::ByThePage, Place::Elsewhere},
      {"about:blank", Arrival::ByThePage, Place::Elsewhere},
      // The game's own load ending on another site makes that site the game's.
      {"https://a.github.io/game", Arrival::GameLoad, Place::Game},
      {"https://a.github.io/next", Arrival::ByThePage, Place::Game},
      {"https://b.github.io/", Arrival::ByThePage, Place::Elsewhere},
  };
  for (const Row& row : rows) {
    // Judged before learning, so the verdict rests on earlier pages only. The a.github.io host is
    // Elsewhere when a page leads there, but Game once the game's own load has ended on it.
    const Place place = place_of(game, row.uri, row.arrival);
    EXPECT_EQ(place, row.place) << row.uri << " arriving as " << static_cast<int>(row.arrival);
    // Learning takes the place just judged, so this order cannot be swapped.
    learn(game, row.uri, row.arrival, place);
  }
}

}  // namespace
