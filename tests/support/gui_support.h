#pragma once

// Helpers for tests that run a real GTK window and WebKit web view on the sandbox's display.

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// Iterates the default main context until `done` holds or `timeout` passes; returns done().
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s);

// Keeps the main context running for `duration`.
void run_for(std::chrono::milliseconds duration);

// Evaluates `script` in the page and returns String(result), or "ERROR: ..." on an exception.
std::string evaluate(WebKitWebView* view, const std::string& script);

// Waits until the page's URI is `uri` (empty: any) and it has finished loading.
bool wait_for_page(WebKitWebView* view, const std::string& uri = "",
                   std::chrono::milliseconds timeout = 15s);

// Runs a command to completion while the main context keeps running; its exit status, or -1.
int run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 15s);

// A fresh temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An HTTP server on 127.0.0.1 that serves fixed pages and records every request.
class LocalServer {
 public:
  struct Request {
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;
  };
  struct Response {
    std::string body;
    std::string content_type = "text/html; charset=utf-8";
    std::map<std::string, std::string> headers;
  };

  LocalServer();
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  void serve(const std::string& path, Response response);
  std::string url(const std::string& path_and_query) const;
  const std::vector<Request>& requests() const { return requests_; }
  // Requests seen for `path`.
  std::vector<Request> requests_for(const std::string& path) const;

 private:
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                     gpointer self);
  SoupServer* server_ = nullptr;
  unsigned port_ = 0;
  std::map<std::string, Response> responses_;
  std::vector<Request> requests_;
};
