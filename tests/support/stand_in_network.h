#pragma once

// The network a started program meets, in this sandbox's mount and network namespaces: its game
// host and other names mapped to loopback (/etc/hosts), a throw-away authority trusted as the
// system's own (the system's bundle, bind-mounted), and one server answering HTTPS on port 443
// and HTTP on port 80 for every name, with pages chosen by host and path.

#include <libsoup/soup.h>

#include <map>
#include <string>
#include <vector>

#include "gui_support.h"

class StandInNetwork {
 public:
  // `names`: the host names served, each covered by the server's certificate. `silent`: names
  // whose every connection waits until the caller gives up (a network that drops them).
  explicit StandInNetwork(std::vector<std::string> names, std::vector<std::string> silent = {});
  ~StandInNetwork();
  StandInNetwork(const StandInNetwork&) = delete;
  StandInNetwork& operator=(const StandInNetwork&) = delete;

  // Whether it is up (names mapped, authority trusted, both ports listened on).
  bool up() const { return server_ != nullptr; }
  // What `host` answers for `path` (without its query), over either scheme.
  void serve(const std::string& host, const std::string& path, LocalServer::Response response);
  // Requests seen, as "host path?query".
  const std::vector<std::string>& requests() const { return requests_; }

 private:
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer self);
  bool make_certificate();

  std::vector<std::string> names_;
  // A listener whose queue is full, and the connections filling it: the kernel drops the rest.
  std::vector<int> silent_;
  std::string dir_;
  std::vector<std::string> mounted_;
  SoupServer* server_ = nullptr;
  std::map<std::string, LocalServer::Response> responses_;
  std::vector<std::string> requests_;
};
