/*
 * Makes chosen host names lead to a server in this process, over both HTTP and HTTPS. The
 * constructor works in a fixed order: a fresh authority and server certificate, then a hosts file
 * and a certificate bundle bind-mounted over the system's, then the listeners. A step that fails
 * records a test failure and ends the constructor, and the destructor undoes only what was
 * reached. serve() fills a table keyed by host and path, from which the handler answers while the
 * main loop turns.
 */
#include "stand_in_network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

constexpr const char* SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

// Blocks until the command ends. One that cannot be started records a test failure here; one that
// exits with a status other than 0 only returns false, which leaves the report to the caller.
bool run_quietly(const std::vector<std::string>& words) {
  std::vector<gchar*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<gchar*>(word.c_str()));
  argv.push_back(nullptr);
  gint status = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                             G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, nullptr, &status, &error)) {
    ADD_FAILURE() << words[0] << ": " << error->message;
    return false;
  }
  return g_spawn_check_wait_status(status, nullptr) != FALSE;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr const char* SILENT_ADDRESS = "127.0.0.7";

// A listener on port 443 of `address` that never accepts, its queue filled at once: the kernel
// then drops every further connection's first packet, and a connect waits for its time limit.
// Its descriptors, the listener first; none when it cannot be made.
std::vector<int> silent_listener(const char* address) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(443);
  if (inet_pton(AF_INET, address, &at.sin_addr) != 1) return {};
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(listener, 0) != 0) {
    if (listener >= 0) close(listener);
    return {};
  }
  std::vector<int> descriptors = {listener};
  // With a backlog of 0 Linux still queues one finished connection: the first filler takes that
  // place and the second finds it full. The sockets are non-blocking because the second connect
  // would otherwise wait here.
  for (int i = 0; i < 2; ++i) {
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at);  // in the queue for good
    descriptors.push_back(filler);
  }
  return descriptors;
}

}  // namespace

StandInNetwork::StandInNetwork(std::vector<std::string> names, std::vector<std::string> silent)
    : names_(std::move(names)) {
  g_autofree gchar* dir = g_dir_make_tmp("tk-network-XXXXXX", nullptr);
  if (dir == nullptr) {
    ADD_FAILURE() << "no directory for the stand-in network";
    return;
  }
  dir_ = dir;
  if (!make_certificate()) {
    ADD_FAILURE() << "no certificate could be made (openssl)";
    return;
  }
  // The names, and the authority beside the system's own.
  {
    // The end of the block closes both streams, so the files are complete before they are mounted.
    // The system's bundle has to be read by then too, as the mount hides it.
    std::ofstream hosts(dir_ + "/hosts");
    hosts << "127.0.0.1 localhost\n";
    for (const std::string& name : names_) hosts << "127.0.0.1 " << name << "\n";
    for (const std::string& name : silent) hosts << SILENT_ADDRESS << " " << name << "\n";
    std::ofstream bundle(dir_ + "/bundle.crt");
    bundle << read_file(SYSTEM_BUNDLE) << read_file(dir_ + "/ca.crt");
  }
  for (const auto& [file, target] : {std::pair{dir_ + "/hosts", std::string("/etc/hosts")},
                                     std::pair{dir_ + "/bundle.crt", std::string(SYSTEM_BUNDLE)}}) {
    if (mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ADD_FAILURE() << "cannot bind-mount " << target;
      return;
    }
    // Noted only once mounted, so the destructor unmounts no more than this.
    mounted_.push_back(target);
  }
  if (!silent.empty() && (silent_ = silent_listener(SILENT_ADDRESS)).empty()) {
    ADD_FAILURE() << "no silent listener on " << SILENT_ADDRESS;
    return;
  }
  g_autoptr(GError) error = nullptr;
  g_autoptr(GTlsCertificate) certificate = g_tls_certificate_new_from_files(
      (dir_ + "/server.crt").c_str(), (dir_ + "/server.key").c_str(), &error);
  if (certificate == nullptr) {
    ADD_FAILURE() << error->message;
    return;
  }
  // Kept in a local until both ports listen; on failure it is released here and server_ stays
  // null.
  SoupServer* server = soup_server_new("tls-certificate", certificate, nullptr);
  soup_server_add_handler(server, nullptr, handle, this, nullptr);
  for (const auto& [port, options] : {std::pair{guint16{443}, SOUP_SERVER_LISTEN_HTTPS},
                                      std::pair{guint16{80}, SoupServerListenOptions{}}}) {
    g_autoptr(GSocketAddress) address = g_inet_socket_address_new_from_string("127.0.0.1", port);
    if (!soup_server_listen(server, address, options, &error)) {
      ADD_FAILURE() << "port " << port << ": " << error->message;
      g_object_unref(server);
      return;
    }
  }
  server_ = server;
}

StandInNetwork::~StandInNetwork() {
  for (const int descriptor : silent_) close(descriptor);
  if (server_ != nullptr) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  // The mounted files lie in dir_, so they are unmounted before it is deleted.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount(it->c_str());
  if (!dir_.empty()) run_quietly({"rm", "-rf", dir_});
}

bool StandInNetwork::make_certificate() {
  const std::string ca_key = dir_ + "/ca.key", ca = dir_ + "/ca.crt", key = dir_ + "/server.key",
                    request = dir_ + "/server.csr", certificate = dir_ + "/server.crt",
                    names = dir_ + "/names.ext";
  std::string alt = "subjectAltName=";
  // Clients compare the host with these names: a.example and b.example give
  // subjectAltName=DNS:a.example,DNS:b.example.
  for (std::size_t i = 0; i < names_.size(); ++i) alt += (i ? ",DNS:" : "DNS:") + names_[i];
  // The temporary stream closes at the end of the statement, so openssl finds the file written.
  std::ofstream(names) << alt << "\n";
  // With -nodes the keys get no passphrase, for which openssl would otherwise ask.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes"};
  std::vector<std::string> make_ca = {"openssl", "req", "-x509"};
  make_ca.insert(make_ca.end(), ec.begin(), ec.end());
  make_ca.insert(make_ca.end(),
                 {"-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Stand-in authority"});
  // The first name becomes the subject, so names_ must hold at least one.
  std::vector<std::string> make_request = {"openssl", "req"};
  make_request.insert(make_request.end(), ec.begin(), ec.end());
  make_request.insert(make_request.end(),
                      {"-keyout", key, "-out", request, "-subj", "/CN=" + names_.front()});
  // Signing needs the authority's key and the request, so the order matters and the first failure
  // stops the chain. The host names enter through -extfile at the signing, as the request does not
  // carry them.
  return run_quietly(make_ca) && run_quietly(make_request) &&
         run_quietly({"openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key,
                      "-CAcreateserial", "-out", certificate, "-days", "2", "-extfile", names});
}

void StandInNetwork::serve(const std::string& host, const std::string& path,
                           LocalServer::Response response) {
  // A host name holds no space, so the key is unambiguous. A second answer for the same host and
  // path replaces the first.
  responses_.insert_or_assign(host + " " + path, std::move(response));
}

void StandInNetwork::handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                            gpointer self) {
  auto& network = *static_cast<StandInNetwork*>(self);
  GUri* uri = soup_server_message_get_uri(message);
  const char* host =
      soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Host");
  std::string name = host != nullptr ? host : "";
  // A Host of a.example:8080 is looked up as a.example.
  if (const auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
  const char* query = g_uri_get_query(uri);
  // The record keeps the query, the lookup below leaves it out: /x?y=1 on a.example is noted as
  // "a.example /x?y=1" and answered with what was served for /x.
  network.requests_.push_back(name + " " + path +
                              (query != nullptr ? std::string("?") + query : ""));
  const auto found = network.responses_.find(name + " " + path);
  if (found == network.responses_.end()) {
    soup_server_message_set_status(message, 404, nullptr);
    return;
  }
  const LocalServer::Response& response = found->second;
  soup_server_message_set_status(message, response.status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [header, value] : response.headers) {
    soup_message_headers_replace(headers, header.c_str(), value.c_str());
  }
  soup_server_message_set_response(message, response.content_type.c_str(), SOUP_MEMORY_COPY,
                                   response.body.data(), response.body.size());
}
