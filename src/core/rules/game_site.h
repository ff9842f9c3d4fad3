#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "events/app_event.h"

// The host of a web address as the web engine spells it (lower case, punycode as such, IPv6 in
// brackets), without user name, password or port; empty only for what is not an http(s) address.
// Reads the address the way the engine does, so odd characters elsewhere in it (a stray "%")
// never cost the name.
std::string host_of(std::string_view uri);

// A site as the web compares them: the scheme and the registrable domain (the public suffix and
// one label before it, by the list libsoup ships; a host that is a public suffix, an IP address
// or a single label stands for itself). Empty host: not a web address.
struct Site {
  std::string scheme;
  std::string domain;
  bool operator==(const Site&) const = default;
};
Site site_of(std::string_view uri);

// Where a page stands as far as the window is concerned.
enum class Place {
  Game,       // the game: no bar over it
  OwnSite,    // another page of the game's own site, reached by a link (its forum): the way back
  Elsewhere,  // another site: named, and the way back
};

// What the window knows of the game's own site: its sites (the start address's, and those the
// game's own loads ended on) and the hosts on them that are the game (where the game went by
// itself).
struct GameSite {
  std::vector<Site> sites;
  std::vector<std::string> hosts;
};
// The game's site as it stands before any page: the start address's.
GameSite game_site_at_start();

// | the page's site  | its host              | how it came         | place      |
// |------------------|-----------------------|---------------------|------------|
// | not a web page   |                       |                     | Elsewhere  |
// | the game's own   | one of the game's     | any                 | Game       |
// | the game's own   | another               | the game's load, or | Game       |
// |                  |                       | by the page itself  |            |
// | the game's own   | another               | a link, or revisited| OwnSite    |
// | another          |                       | the game's load     | Game       |
// | another          |                       | any other           | Elsewhere  |
// A "Play" button that moves a launcher on to play.<host> by script or form counts as the game;
// a plain link to another host of the site (a forum, a status page) does not. The game's own
// load makes the site it ends on the game's.
Place place_of(const GameSite& game, std::string_view uri, Arrival arrival);

// Learns from a page that committed at `place` (as place_of said, before): the game's load
// makes its site the game's, and every page of the game makes its host the game's.
void learn(GameSite& game, std::string_view uri, Arrival arrival, Place place);
