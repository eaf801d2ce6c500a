// What the review browser's tests and benchmarks share: a loopback page
// server with a small shop page, a channel sink that collects what the
// native side streams, a temporary app data folder, and a DevTools request
// or a session's start waited for on the test's thread.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "app/review/browser/session.h"
#include "shell/command.h"
#include "shell/runtime.h"

namespace review_rig {

namespace net = boost::asio;
namespace http = boost::beast::http;
using nlohmann::json;

// A free TCP port on 127.0.0.1 that nothing listens on.
inline uint16_t closed_port() {
  net::io_context io;
  net::ip::tcp::acceptor a(io, {net::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

// Serves on 127.0.0.1: "/" (a shop page with an iframe, console messages and
// requests to a watched host that answers 404, an unwatched one, and a
// watched one that refuses), "/frame", "/second"; anything else is a 404.
class PageServer {
 public:
  PageServer() : acceptor_(io_, {net::ip::address_v4::loopback(), 0}), down_(closed_port()) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    // A blocked accept wakes on shutdown, not on close.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    boost::system::error_code ec;
    acceptor_.close(ec);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  uint16_t port() const { return port_; }
  uint16_t down_port() const { return down_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // Static, with the ports passed in: connection threads may outlive the server.
  static std::string body(const std::string& target, http::status& status, uint16_t port_,
                          uint16_t down_) {
    std::string p = std::to_string(port_);
    status = http::status::ok;
    if (target == "/")
      return "<!doctype html><title>Shop</title><body style='margin:0'>"
             "<h1 style='margin:0;height:40px'>Shop</h1>"
             "<iframe src='/frame' width='200' height='100'></iframe>"
             "<script>console.log('plain log');console.warn('a warning');"
             "console.error('broken widget');</script>"
             "<img src='http://cdn.tarnwick.test:" +
             p +
             "/missing.png?v=1#top'>"
             "<img src='http://elsewhere.test:" +
             p +
             "/also-missing.png'>"
             "<script src='http://down.tarnwick.test:" +
             std::to_string(down_) + "/gone.js'></script></body>";
    if (target == "/frame") return "<!doctype html><p>frame</p>";
    if (target == "/second")
      return "<!doctype html><meta name='viewport' content='width=device-width'>"
             "<title>Second</title><p>second page</p>";
    status = http::status::not_found;
    return "not found";
  }

  void serve() {
    while (true) {
      boost::system::error_code ec;
      net::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      std::thread([port = port_, down = down_, s = std::move(socket)]() mutable {
        answer(std::move(s), port, down);
      }).detach();
    }
  }

  static void answer(net::ip::tcp::socket socket, uint16_t port, uint16_t down) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    boost::system::error_code ec;
    http::read(socket, buffer, req, ec);
    if (ec) return;
    http::status status;
    std::string target(req.target());
    http::response<http::string_body> res;
    res.body() = body(target.substr(0, target.find('?')), status, port, down);
    res.result(status);
    res.version(11);
    res.set(http::field::content_type,
            target.ends_with(".png") ? "image/png" : "text/html; charset=utf-8");
    res.keep_alive(false);
    res.prepare_payload();
    http::write(socket, res, ec);
    socket.shutdown(net::ip::tcp::socket::shutdown_both, ec);
  }

  net::io_context io_;
  net::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  uint16_t down_ = 0;
  std::thread thread_;
};

// Collects channel messages; tests wait for the one they expect.
class Sink : public shell::ChannelSink {
 public:
  void deliver(uint64_t, json message) override {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
    }
    changed_.notify_all();
  }
  std::vector<json> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // The first message that `match` accepts, waiting up to `limit`.
  std::optional<json> wait_for(const std::function<bool(const json&)>& match,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& m : messages_)
        if (match(m)) {
          found = m;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> messages_;
};

// Polls `done` until it holds, for at most `limit`; answers whether it came.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  for (auto until = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A channel argument as the page interface writes it, with a factory that
// makes channels on `sink`.
inline shell::Args args(const std::string& command, json object,
                        std::shared_ptr<Sink> sink = nullptr) {
  return shell::Args(command, std::move(object),
                     [sink](uint64_t id) { return shell::Channel(sink, id); });
}
inline json channel_arg(uint64_t id = 1) { return json{{"__channel__", id}}; }

// Sends one DevTools request and waits here for its reply.
inline browser::Reply ask(browser::Session& session, std::string_view method, json params,
                          bool to_page) {
  shell::Runtime runtime(1, 1);
  std::promise<browser::Reply> reply;
  session.send(runtime, method, std::move(params), to_page,
               [&](browser::Reply r) { reply.set_value(std::move(r)); });
  return reply.get_future().get();
}

// Starts a session and waits here for it.
inline browser::Started start(const std::string& executable, const std::string& profile,
                              browser::EventCallback callback) {
  shell::Runtime runtime(1, 1);
  std::promise<browser::Started> started;
  browser::start(executable, profile, std::move(callback), runtime,
                 [&](browser::Started s) { started.set_value(std::move(s)); });
  return started.get_future().get();
}

// A temporary folder, removed at the end.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnwick-review-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace review_rig
