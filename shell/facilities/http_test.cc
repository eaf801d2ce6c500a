#include "shell/facilities/http.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "shell/scope.h"
#include "shell/update/fetch.h"

namespace shell::http {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kSource = TARNWICK_SOURCE_DIR;
const fs::path kTestCa = kSource / "tests/peers/tls/test-ca.sh";

// Runs a program to its end; answers its exit status and output.
std::pair<int, std::string> run(const std::vector<std::string>& argv,
                                const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char** env = g_get_environ();
  for (const auto& e : extra_env) {
    auto eq = e.find('=');
    env = g_environ_setenv(env, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
  }
  char* out = nullptr;
  char* err = nullptr;
  int status = -1;
  GError* error = nullptr;
  g_spawn_sync(nullptr, args.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
               &status, &error);
  g_strfreev(env);
  std::string text = std::string(out ? out : "") + (err ? err : "") + (error ? error->message : "");
  g_free(out);
  g_free(err);
  if (error) g_error_free(error);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// The loopback HTTPS peer (tests/peers/https-peer.mjs) with a fresh test CA.
struct Peer {
  fs::path dir;
  GPid pid = 0;
  int in = -1;
  uint16_t https = 0, http = 0;

  void start() {
    char tmpl[] = "/tmp/http-peer-XXXXXX";
    dir = mkdtemp(tmpl);
    auto [code, out] = run({"bash", kTestCa.string(), "make", (dir / "tls").string()});
    ASSERT_EQ(code, 0) << out;
    std::vector<std::string> argv = {"node",   (kSource / "tests/peers/https-peer.mjs").string(),
                                     "--cert", (dir / "tls/leaf.crt").string(),
                                     "--key",  (dir / "tls/leaf.key").string(),
                                     "--log",  (dir / "log.jsonl").string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int out_fd = -1;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async_with_pipes(
        nullptr, args.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
        nullptr, nullptr, &pid, &in, &out_fd, nullptr, &error))
        << (error ? error->message : "");
    std::string line;
    char c;
    while (read(out_fd, &c, 1) == 1 && c != '\n') line += c;
    close(out_fd);
    auto ports = json::parse(line, nullptr, false);
    ASSERT_TRUE(ports.is_object()) << "peer said: " << line;
    https = ports["https"];
    http = ports["http"];
  }
  void stop() {
    if (in >= 0) close(in);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
    }
    if (!dir.empty()) fs::remove_all(dir);
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(https) + path;
  }
  // The requests the peer received (connection events left out).
  std::vector<json> requests() const {
    std::vector<json> out;
    std::ifstream log(dir / "log.jsonl");
    for (std::string line; std::getline(log, line);) {
      json entry = json::parse(line);
      if (!entry.contains("event")) out.push_back(entry);
    }
    return out;
  }
  std::vector<json> events() const {
    std::vector<json> out;
    std::ifstream log(dir / "log.jsonl");
    for (std::string line; std::getline(log, line);)
      if (json entry = json::parse(line); entry.contains("event")) out.push_back(entry);
    return out;
  }
  void clear_log() const { std::ofstream(dir / "log.jsonl", std::ios::trunc); }
};

using Op = Started (*)(const Args&, const FacilityAnswer&);

// Starts one operation; the future holds its answer.
std::shared_future<Result> start(Op op, const std::string& name, json args) {
  auto done = std::make_shared<std::promise<Result>>();
  std::shared_future<Result> result = done->get_future().share();
  if (auto started =
          op(Args(name, std::move(args)), [done](Result r) { done->set_value(std::move(r)); });
      !started)
    done->set_value(std::unexpected(started.error()));
  return result;
}

Result await(const std::shared_future<Result>& f) {
  if (f.wait_for(30s) != std::future_status::ready) return std::unexpected("no answer in 30 s");
  return f.get();
}

Result call(Op op, const std::string& name, json args) {
  return await(start(op, name, std::move(args)));
}

// The main window's scope of every HTTP operation.
const ScopeSet kAnyHttps{{{{"url", "https://*"}}}, {}};

Result prepare(json request, const ScopeSet& scopes = kAnyHttps, uint64_t view = 0) {
  auto done = std::make_shared<std::promise<Result>>();
  auto result = done->get_future().share();
  if (auto started = fetch(
          Args("http.fetch", std::move(request)), scopes,
          [done](Result r) { done->set_value(std::move(r)); }, view);
      !started)
    return std::unexpected(started.error());
  return await(result);
}

// A header list as the page sends it: [[name, value], ...].
json pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
  json out = json::array();
  for (auto [name, value] : list) out.push_back(json::array({name, value}));
  return out;
}

std::string decode64(const std::string& text) {
  gsize n = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &n);
  std::string out(reinterpret_cast<char*>(bytes), n);
  g_free(bytes);
  return out;
}

std::string encode64(const std::string& bytes) {
  char* s = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = s;
  g_free(s);
  return out;
}

struct Response {
  json head;
  std::string body;
  size_t pieces = 0;
  size_t largest_piece = 0;
};

// Prepares, sends and reads a whole request, as the UI's helpers do.
std::expected<Response, std::string> fetch_all(json request, const ScopeSet& scopes = kAnyHttps) {
  auto rid = prepare(std::move(request), scopes);
  if (!rid) return std::unexpected(rid.error());
  auto head = call(fetch_send, "http.fetch_send", {{"rid", *rid}});
  if (!head) return std::unexpected(head.error());
  Response r{*head, "", 0, 0};
  for (;;) {
    auto piece = call(fetch_read_body, "http.fetch_read_body", {{"rid", (*head)["rid"]}});
    if (!piece) return std::unexpected(piece.error());
    if (piece->value("done", false)) return r;
    std::string bytes = decode64((*piece)["data"]);
    r.body += bytes;
    ++r.pieces;
    r.largest_piece = std::max(r.largest_piece, bytes.size());
  }
}

std::string escape(const std::string& text) {
  char* s = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out = s;
  g_free(s);
  return out;
}

std::optional<std::string> header(const json& pairs, const std::string& name) {
  for (const json& h : pairs)
    if (g_ascii_strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1];
  return std::nullopt;
}

std::string pattern(size_t start, size_t n) {
  std::string out(n, '\0');
  for (size_t k = 0; k < n; ++k) out[k] = static_cast<char>(((start + k) * 7 + 3) % 251);
  return out;
}

// --- what is refused before anything is sent -------------------------------

TEST(HttpRequest, RefusesBadCallsWithAClearError) {
  const struct {
    json args;
    std::string error;
  } cases[] = {
      {{{"url", "http://127.0.0.1:1/x"}},
       "url not allowed on the configured scope: http://127.0.0.1:1/x"},
      {{{"url", "ftp://example.com/"}},
       "url not allowed on the configured scope: ftp://example.com/"},
      {{{"url", "not a url"}}, "invalid url \"not a url\""},
      {{{"url", "https://exa mple.com/"}}, "invalid url"},
      {{{"url", "https:///path"}}, "invalid url"},
      {{{"url", "https://user:secret@example.com/"}}, "may not carry a user name or password"},
      {{{"url", 7}}, "invalid args `url` for command `http.fetch`"},
      {{{"url", "https://example.com/"}, {"method", "GE T"}}, "invalid HTTP method \"GE T\""},
      {{{"url", "https://example.com/"}, {"headers", pairs({{"X-A", "1\r\nX-B: 2"}})}},
       "invalid value of header \"X-A\": it holds a line break"},
      {{{"url", "https://example.com/"}, {"headers", pairs({{"X-A", "1\n"}})}}, "line break"},
      {{{"url", "https://example.com/"}, {"headers", pairs({{"X-A\r\nX-B", "1"}})}},
       "invalid header name"},
      {{{"url", "https://example.com/"}, {"headers", pairs({{"X:A", "1"}})}},
       "invalid header name \"X:A\""},
      {{{"url", "https://example.com/"}, {"headers", json::array({json::array({"X-A"})})}},
       "expected a list of [name, value] pairs"},
      {{{"url", "https://example.com/"}, {"headers", json::array({json::array({"X-A", 1})})}},
       "expected a list of [name, value] pairs"},
      {{{"url", "https://example.com/"}, {"bodyBase64", "abc"}}, "invalid `bodyBase64`"},
      {{{"url", "https://example.com/"}, {"bodyBase64", "a=bc"}}, "invalid `bodyBase64`"},
      {{{"url", "https://example.com/"}, {"bodyBase64", "ab$c"}}, "invalid `bodyBase64`"},
      {{{"url", "https://example.com/"}, {"body", {1, 2}}}, "under `bodyBase64`"},
      {{{"url", "https://example.com/"}, {"maxRedirections", -1}},
       "invalid args `maxRedirections`"},
      {{{"url", "https://example.com/"}, {"connectTimeout", "5"}}, "invalid args `connectTimeout`"},
  };
  for (const auto& c : cases) {
    auto r = prepare(c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.args.dump() << " -> " << r.error();
  }
}

TEST(HttpRequest, RefusesABodyTooLargeForMemoryBeforeDecodingIt) {
  std::string body((kMaxRequestBody / 3 + 1) * 4, 'A');
  auto r = prepare({{"url", "https://example.com/"}, {"bodyBase64", std::move(body)}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("larger than the limit of 67108864 bytes"), std::string::npos)
      << r.error();
}

// Requests prepared and never sent are capped, by number and by the bytes
// of their bodies; sending (here, a cancelled send) makes room again.
TEST(HttpRequest, PreparedRequestsNotSentAreCapped) {
  auto drop = [](const json& rid) {
    call(fetch_cancel, "http.fetch_cancel", {{"rid", rid}});
    call(fetch_send, "http.fetch_send", {{"rid", rid}});  // reports the cancel and forgets it
  };
  std::vector<json> rids;
  for (size_t i = 0; i < kMaxPrepared; ++i) {
    auto rid = prepare({{"url", "https://example.com/"}});
    ASSERT_TRUE(rid) << i << ": " << rid.error();
    rids.push_back(*rid);
  }
  auto past = prepare({{"url", "https://example.com/"}});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(),
            "too many requests prepared and not sent (256); send or cancel some first");
  drop(rids.back());
  rids.pop_back();
  auto again = prepare({{"url", "https://example.com/"}});
  ASSERT_TRUE(again) << again.error();
  rids.push_back(*again);
  for (const json& rid : rids) drop(rid);
  rids.clear();

  const std::string big = encode64(std::string(kMaxPreparedBodyBytes / 2, 'b'));
  for (int i = 0; i < 2; ++i) {
    auto rid = prepare({{"url", "https://example.com/"}, {"bodyBase64", big}});
    ASSERT_TRUE(rid) << rid.error();
    rids.push_back(*rid);
  }
  auto heavy = prepare({{"url", "https://example.com/"}, {"bodyBase64", "eA=="}});
  ASSERT_FALSE(heavy);
  EXPECT_EQ(heavy.error(),
            "the bodies of the requests prepared and not sent would pass 128 MB; send or cancel "
            "some first");
  for (const json& rid : rids) drop(rid);
  auto small = prepare({{"url", "https://example.com/"}, {"bodyBase64", "eA=="}});
  ASSERT_TRUE(small) << small.error();
  drop(*small);
}

TEST(HttpRequest, NormalisesTheStandardMethodsOnly) {
  const std::pair<const char*, const char*> cases[] = {{"post", "POST"},
                                                       {"Get", "GET"},
                                                       {"delete", "DELETE"},
                                                       {"patch", "patch"},
                                                       {"PATCH", "PATCH"}};
  for (auto [given, sent] : cases) {
    auto r = decode_request(Args("http.fetch", {{"url", "https://x.example/"}, {"method", given}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->method, sent);
  }
}

TEST(HttpRequest, ScopeEntriesNarrowTheHttpsRule) {
  const ScopeSet any{{{{"url", "https://*"}}}, {}};
  const ScopeSet api{{{{"url", "https://api.example.com/v2/*"}}}, {}};
  const ScopeSet deny{{{{"url", "https://*"}}}, {{{"url", "https://*.evil.example"}}}};
  const ScopeSet none{};
  const ScopeSet v6{{{{"url", "https://[::1]:*"}}}, {}};
  const struct {
    const ScopeSet& scopes;
    std::string url;
    bool allowed;
  } cases[] = {
      {any, "https://shop.example:8443/a/b?c=d#e", true},
      {any, "HTTPS://Shop.Example/", true},
      {any, "https://127.0.0.1:9/", true},
      {any, "http://localhost:8080/", false},
      {any, "http://127.0.0.1:1@evil.example/", false},
      {api, "https://api.example.com/v2/sites", true},
      {api, "https://API.example.com/v2/sites", true},
      {api, "https://api.example.com/v1/sites", false},
      {api, "https://other.example.com/v2/sites", false},
      {deny, "https://a.evil.example/x", false},
      {deny, "https://good.example/x", true},
      {none, "https://good.example/x", false},  // an empty scope admits nothing
      {v6, "https://[::1]:8443/x", true},
      {v6, "https://[::2]:8443/x", false},
      {api, "https://api.example.com/v2/a\\b", false},  // a backslash is a slash to a browser
      {any, "https://exa_mple.com/", true},
      {any, "https://exa{mple.com/", false},
  };
  for (const auto& c : cases) {
    auto r = check_url(c.url, c.scopes);
    EXPECT_EQ(bool(r), c.allowed) << c.url;
    if (!r && parse_url(c.url)) {
      EXPECT_EQ(r.error(), "url not allowed on the configured scope: " + c.url);
    }
  }
}

// --- against the loopback peer ---------------------------------------------

class HttpFacility : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer.start();
    ASSERT_TRUE(use_trust_file((peer.dir / "tls/ca.crt").string()));
  }
  static void TearDownTestSuite() {
    ASSERT_TRUE(use_trust_file(""));
    peer.stop();
  }
  void SetUp() override {
    if (peer.https == 0) GTEST_SKIP() << "the peer did not start";
    peer.clear_log();
  }
  static Peer peer;
};
Peer HttpFacility::peer;

TEST_F(HttpFacility, PeerSeesExactlyTheRequestSent) {
  std::string body;
  for (int i = 0; i < 256; ++i) body += static_cast<char>(i);
  auto r = fetch_all({{"url", peer.url("/echo?q=1&r=%20")},
                      {"method", "PUT"},
                      {"headers", pairs({{"Authorization", "Bearer t0ken"},
                                         {"Content-Type", "application/octet-stream"},
                                         {"X-Trace", "a  b"},
                                         {"X-Empty", ""}})},
                      {"bodyBase64", encode64(body)}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->head["status"], 200);
  EXPECT_EQ(r->head["statusText"], "OK");
  EXPECT_EQ(r->head["url"], peer.url("/echo?q=1&r=%20"));
  EXPECT_EQ(header(r->head["headers"], "content-type"), "application/json");

  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "PUT");
  EXPECT_EQ(seen[0]["path"], "/echo?q=1&r=%20");
  EXPECT_EQ(decode64(seen[0]["bodyBase64"]), body);
  const json& h = seen[0]["headers"];
  EXPECT_EQ(header(h, "Authorization"), "Bearer t0ken");
  EXPECT_EQ(header(h, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(header(h, "X-Trace"), "a  b");
  EXPECT_EQ(header(h, "X-Empty"), "");
  EXPECT_EQ(header(h, "Content-Length"), "256");
  EXPECT_EQ(header(h, "Host"), "127.0.0.1:" + std::to_string(peer.https));
  // What the page got back is what the peer logged.
  EXPECT_EQ(json::parse(r->body), seen[0]);
}

TEST_F(HttpFacility, AnswersAnyStatusWithItsHeadersAndBody) {
  auto r =
      fetch_all({{"url", peer.url("/status/429?header=Retry-After:2&header=X-R:a&header=X-R:b")},
                 {"method", "POST"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->head["status"], 429);
  EXPECT_EQ(r->head["statusText"], "Too Many Requests");
  EXPECT_EQ(header(r->head["headers"], "retry-after"), "2");
  int repeats = 0;
  for (const json& pair : r->head["headers"]) repeats += pair[0] == "X-R";
  EXPECT_EQ(repeats, 2) << r->head["headers"].dump();
  EXPECT_EQ(r->body, "status 429");

  auto missing = fetch_all({{"url", peer.url("/no-such-page")}});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->head["status"], 404);
  EXPECT_EQ(missing->body, "no such route");
}

TEST_F(HttpFacility, FollowsRedirectsUnderTheRules) {
  auto redirect = [&](const std::string& to, int status, const std::string& host = "127.0.0.1") {
    return peer.url("/redirect?status=" + std::to_string(status) + "&to=" + escape(to), host);
  };
  const json auth = pairs({{"Authorization", "Bearer secret"}, {"Content-Type", "text/plain"}});
  const struct {
    std::string name;
    json request;
    std::string final_url;  // empty: refused
    std::string method;     // of the last hop
    bool authorization;
    bool content_type;
    std::string body;
  } cases[] = {
      {"same origin keeps Authorization",
       {{"url", redirect("/echo", 302)}, {"headers", auth}},
       peer.url("/echo"),
       "GET",
       true,
       true,
       ""},
      {"another host drops Authorization, 307 keeps the method and body",
       {{"url", redirect(peer.url("/echo", "localhost"), 307)},
        {"method", "POST"},
        {"headers", auth},
        {"bodyBase64", encode64("payload")}},
       peer.url("/echo", "localhost"),
       "POST",
       false,
       true,
       "payload"},
      {"303 turns a POST into a GET without its body",
       {{"url", redirect("/echo", 303)},
        {"method", "POST"},
        {"headers", auth},
        {"bodyBase64", encode64("x")}},
       peer.url("/echo"),
       "GET",
       true,
       false,
       ""},
      {"a chain is followed to its end; Authorization stays dropped once dropped",
       {{"url", redirect(redirect("/echo", 308, "localhost"), 301)}, {"headers", auth}},
       peer.url("/echo", "localhost"),
       "GET",
       false,
       true,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.clear_log();
    auto r = fetch_all(c.request);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->head["status"], 200);
    EXPECT_EQ(r->head["url"], c.final_url);
    auto seen = peer.requests();
    ASSERT_FALSE(seen.empty());
    const json& last = seen.back();
    EXPECT_EQ(last["method"], c.method);
    EXPECT_EQ(header(last["headers"], "Authorization").has_value(), c.authorization);
    EXPECT_EQ(header(last["headers"], "Content-Type").has_value(), c.content_type);
    EXPECT_EQ(decode64(last["bodyBase64"]), c.body);
  }
}

TEST_F(HttpFacility, RefusesARedirectOutOfScopeOrPastTheLimit) {
  const std::string plain = "http://127.0.0.1:" + std::to_string(peer.http) + "/echo";
  auto to_plain = fetch_all({{"url", peer.url("/redirect?to=" + escape(plain))}});
  ASSERT_FALSE(to_plain);
  EXPECT_EQ(to_plain.error(), "url not allowed on the configured scope: " + plain);

  auto plain_direct = prepare({{"url", plain}});
  ASSERT_FALSE(plain_direct);
  for (const json& seen : peer.requests())
    EXPECT_EQ(seen["scheme"], "https") << "the plain port was reached";

  // A scope narrower than https://* is kept on every hop too.
  const ScopeSet only_loopback_ip{{{{"url", "https://127.0.0.1:*"}}}, {}};
  auto out_of_scope =
      fetch_all({{"url", peer.url("/redirect?to=" + escape(peer.url("/echo", "localhost")))}},
                only_loopback_ip);
  ASSERT_FALSE(out_of_scope);
  EXPECT_EQ(out_of_scope.error(),
            "url not allowed on the configured scope: " + peer.url("/echo", "localhost"));

  auto as_is = fetch_all({{"url", peer.url("/redirect?to=/echo")}, {"maxRedirections", 0}});
  ASSERT_TRUE(as_is) << as_is.error();
  EXPECT_EQ(as_is->head["status"], 302);
  EXPECT_EQ(header(as_is->head["headers"], "location"), "/echo");

  auto twice = peer.url("/redirect?to=" + escape("/redirect?to=/echo"));
  auto too_many = fetch_all({{"url", twice}, {"maxRedirections", 1}});
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().find("too many redirections (more than 1)"), std::string::npos)
      << too_many.error();
}

// The self-update's download runs on the same client, with its own rules:
// https on every hop, at most so many redirects, a size limit, a 200 only,
// and its progress as the pieces arrive.
TEST_F(HttpFacility, TheUpdateDownloadKeepsItsRules) {
  struct Got {
    std::optional<uint64_t> announced;
    bool started = false;
    std::string body;
    size_t pieces = 0;
  };
  auto download = [](const std::string& url, update::FetchLimits limits, Got& got,
                     size_t stop_after = SIZE_MAX) {
    return update::fetch(
        url,
        [&](std::optional<uint64_t> length) {
          got.started = true;
          got.announced = length;
        },
        [&](const char* data, size_t size) {
          got.body.append(data, size);
          return ++got.pieces < stop_after;
        },
        limits);
  };
  const size_t size = 3u << 20;
  const std::string bytes = peer.url("/bytes/" + std::to_string(size));
  auto redirect = [&](const std::string& to) { return peer.url("/redirect?to=" + escape(to)); };

  Got whole;
  auto r = download(redirect(redirect(bytes)), {size, 2}, whole);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(whole.announced, size);
  EXPECT_TRUE(whole.body == pattern(0, size)) << "the bytes differ from what the peer sent";
  EXPECT_GT(whole.pieces, 1u);

  const std::string plain = "http://127.0.0.1:" + std::to_string(peer.http) + "/echo";
  const struct {
    std::string name, url;
    update::FetchLimits limits;
    std::string error;
    size_t stop_after = SIZE_MAX;
  } refused[] = {
      {"plain http", plain, {}, "The update address is not an https address: " + plain},
      {"a redirect to plain http",
       redirect(plain),
       {},
       "The update address is not an https address: " + plain},
      {"past the redirect limit",
       redirect(redirect(bytes)),
       {size, 1},
       "The update server redirected too often."},
      {"larger than the limit",
       bytes,
       {size - 1, 5},
       "The update is larger than any update should be."},
      {"not found", peer.url("/status/404"), {}, "The update server answered 404."},
      {"a redirect without an address",
       peer.url("/status/302"),
       {},
       "The update server sent a redirect without an address."},
      {"stopped by its reader", bytes, {}, "The download was stopped.", 1},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Got got;
    auto e = download(c.url, c.limits, got, c.stop_after);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), c.error);
    EXPECT_EQ(got.started, c.stop_after != SIZE_MAX);
  }
  for (const json& seen : peer.requests())
    EXPECT_EQ(seen["scheme"], "https") << "the plain port was reached";
}

TEST_F(HttpFacility, StreamsALargeBodyWhole) {
  const size_t size = 10u << 20;
  auto r = fetch_all({{"url", peer.url("/bytes/" + std::to_string(size))}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->body.size(), size);
  EXPECT_TRUE(r->body == pattern(0, size)) << "the bytes differ from what the peer sent";
  EXPECT_GT(r->pieces, 1u);
  EXPECT_LE(r->largest_piece, kMaxPiece);
}

// One part of a body, as the own scheme reads it.
std::shared_future<std::expected<Part, std::string>> start_part(uint32_t body, size_t most) {
  auto done = std::make_shared<std::promise<std::expected<Part, std::string>>>();
  auto result = done->get_future().share();
  read_body_part(body, most, [done](std::expected<Part, std::string> part) {
    done->set_value(std::move(part));
  });
  return result;
}
std::expected<Part, std::string> read_part(uint32_t body, size_t most) {
  auto f = start_part(body, most);
  if (f.wait_for(30s) != std::future_status::ready) return std::unexpected("no answer in 30 s");
  return f.get();
}

// The body id of a request sent (from the page of `view`).
std::expected<uint32_t, std::string> open_body(const std::string& url, uint64_t view = 0) {
  SHELL_TRY(rid, prepare({{"url", url}}, kAnyHttps, view));
  SHELL_TRY(head, call(fetch_send, "http.fetch_send", {{"rid", rid}}));
  return head["rid"].get<uint32_t>();
}

bool peer_left_early(const Peer& peer, const std::string& prefix) {
  for (int i = 0; i < 100; ++i) {
    for (const json& e : peer.events())
      if (e["path"].get<std::string>().starts_with(prefix) && e["complete"] == false) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST_F(HttpFacility, ReadsALargeBodyInPartsOfAtMostTheSizeAsked) {
  const size_t size = (3u << 20) + 12345;
  auto body = open_body(peer.url("/bytes/" + std::to_string(size)));
  ASSERT_TRUE(body) << body.error();
  std::string bytes;
  size_t parts = 0, largest = 0;
  for (;;) {
    auto part = read_part(*body, 1u << 20);
    ASSERT_TRUE(part) << part.error();
    bytes += part->bytes;
    ++parts;
    largest = std::max(largest, part->bytes.size());
    if (part->end) break;
    ASSERT_FALSE(part->bytes.empty()) << "a part that is not the last has bytes";
  }
  EXPECT_TRUE(bytes == pattern(0, size)) << "the bytes differ from what the peer sent";
  EXPECT_LE(largest, 1u << 20);
  // Parts larger than the bridge's pieces come as the peer sends.
  EXPECT_GT(largest, kMaxPiece);
  EXPECT_GE(parts, 4u);
  auto after = read_part(*body, 1u << 20);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "no response body with id " + std::to_string(*body));
}

TEST_F(HttpFacility, AGonePageEndsItsRequestsAndBodiesAndNoOthers) {
  auto prepared = prepare({{"url", peer.url("/echo")}}, kAnyHttps, 7);
  ASSERT_TRUE(prepared) << prepared.error();
  auto idle = open_body(peer.url("/bytes/2000000"), 7);
  auto slow = open_body(peer.url("/slow?chunks=200&every=1000"), 7);
  auto other = open_body(peer.url("/bytes/300000"), 8);
  ASSERT_TRUE(idle && slow && other);
  // A slow body's part is what has arrived, at once; then the next read waits
  // on the network. (On a loaded machine the next chunk, a second later, may
  // come before a read is seen waiting: that read is taken and another made.)
  auto first = read_part(*slow, 1u << 20);
  ASSERT_TRUE(first && !first->end && !first->bytes.empty());
  auto waiting = start_part(*slow, 1u << 20);
  for (int i = 0; i < 5 && waiting.wait_for(200ms) == std::future_status::ready; ++i) {
    auto part = waiting.get();
    ASSERT_TRUE(part && !part->end) << (part ? "the body ended" : part.error());
    waiting = start_part(*slow, 1u << 20);
  }
  ASSERT_EQ(waiting.wait_for(0ms), std::future_status::timeout) << "no read waited on the network";

  forget_view(7);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  ASSERT_FALSE(waiting.get());
  EXPECT_EQ(waiting.get().error(), "Request cancelled");
  auto sent = call(fetch_send, "http.fetch_send", {{"rid", *prepared}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "no request with id " + prepared->dump());
  auto gone = read_part(*idle, 1u << 20);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "no response body with id " + std::to_string(*idle));
  EXPECT_TRUE(peer_left_early(peer, "/slow?")) << "the peer kept sending after the page went";

  auto kept = read_part(*other, 1u << 20);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->bytes.size(), 300000u);
  EXPECT_TRUE(kept->end);
}

std::expected<void, std::string> add_part(uint32_t rid, uint64_t view, std::string bytes) {
  std::promise<std::expected<void, std::string>> done;
  auto result = done.get_future();
  add_body_part(rid, view, std::move(bytes), [&done](auto r) { done.set_value(std::move(r)); });
  if (result.wait_for(30s) != std::future_status::ready)
    return std::unexpected("no answer in 30 s");
  return result.get();
}

TEST_F(HttpFacility, BodyPartsAddUpOnlyForTheirPageBeforeTheSendAndWithinTheLimit) {
  auto prepared = prepare({{"url", peer.url("/echo")}, {"method", "POST"}}, kAnyHttps, 5);
  ASSERT_TRUE(prepared) << prepared.error();
  const uint32_t rid = prepared->get<uint32_t>();
  std::string first = pattern(0, 300000), second = pattern(300000, 5);
  ASSERT_TRUE(add_part(rid, 5, first));
  ASSERT_TRUE(add_part(rid, 5, second));
  struct Refused {
    uint32_t rid;
    uint64_t view;
    size_t size;
    std::string error;
  } refused[] = {
      {rid, 6, 1, "no request with id " + std::to_string(rid)},
      {4000000000u, 5, 1, "no request with id 4000000000"},
      {rid, 5, kMaxRequestBody,
       "request body of " + std::to_string(kMaxRequestBody + 300005) +
           " bytes is larger than the limit of " + std::to_string(kMaxRequestBody) + " bytes"},
  };
  for (const auto& c : refused) {
    auto r = add_part(c.rid, c.view, std::string(c.size, 'x'));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }

  auto head = call(fetch_send, "http.fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head) << head.error();
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(decode64(seen[0]["bodyBase64"]) == first + second) << "the peer got other bytes";
  EXPECT_EQ(header(seen[0]["headers"], "Content-Length"), "300005");
  auto late = add_part(rid, 5, "x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "request " + std::to_string(rid) + " was already sent");
  call(fetch_cancel, "http.fetch_cancel", {{"rid", rid}});
}

TEST_F(HttpFacility, CancelEndsARequestAtEveryStage) {
  // Before it is sent: the send reports the cancel and nothing reaches the peer.
  auto rid = prepare({{"url", peer.url("/echo")}});
  ASSERT_TRUE(rid) << rid.error();
  ASSERT_TRUE(call(fetch_cancel, "http.fetch_cancel", {{"rid", *rid}}));
  auto sent = call(fetch_send, "http.fetch_send", {{"rid", *rid}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Request cancelled");

  // While waiting for the answer's headers.
  rid = prepare({{"url", peer.url("/slow-head?after=20000")}});
  ASSERT_TRUE(rid) << rid.error();
  auto waiting = start(fetch_send, "http.fetch_send", {{"rid", *rid}});
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  ASSERT_TRUE(call(fetch_cancel, "http.fetch_cancel", {{"rid", *rid}}));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  ASSERT_FALSE(waiting.get());
  EXPECT_EQ(waiting.get().error(), "Request cancelled");

  // In the middle of a slow body: the waiting read reports the cancel, the
  // peer sees the connection go, and the body is gone.
  rid = prepare({{"url", peer.url("/slow?chunks=2000&every=20")}});
  ASSERT_TRUE(rid) << rid.error();
  auto head = call(fetch_send, "http.fetch_send", {{"rid", *rid}});
  ASSERT_TRUE(head) << head.error();
  json body_id = (*head)["rid"];
  auto first = call(fetch_read_body, "http.fetch_read_body", {{"rid", body_id}});
  ASSERT_TRUE(first && first->contains("data")) << (first ? first->dump() : first.error());
  // Drain what has arrived so that the next read waits on the network.
  auto read = start(fetch_read_body, "http.fetch_read_body", {{"rid", body_id}});
  ASSERT_TRUE(await(read));
  read = start(fetch_read_body, "http.fetch_read_body", {{"rid", body_id}});
  ASSERT_TRUE(call(fetch_cancel_body, "http.fetch_cancel_body", {{"rid", body_id}}));
  auto cancelled = await(read);
  if (!cancelled) {
    EXPECT_EQ(cancelled.error(), "Request cancelled");
  }
  auto after = call(fetch_read_body, "http.fetch_read_body", {{"rid", body_id}});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "no response body with id " + body_id.dump());

  bool closed_early = false;
  for (int i = 0; i < 100 && !closed_early; ++i) {
    for (const json& e : peer.events())
      if (e["path"].get<std::string>().starts_with("/slow?") && e["complete"] == false)
        closed_early = true;
    if (!closed_early) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(closed_early) << "the peer kept sending after the cancel";
}

TEST_F(HttpFacility, AnswersUnknownIdsWithAnErrorAndCancelsOfThemWithNull) {
  auto send = call(fetch_send, "http.fetch_send", {{"rid", 4000000000u}});
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error(), "no request with id 4000000000");
  EXPECT_TRUE(call(fetch_cancel, "http.fetch_cancel", {{"rid", 4000000000u}}));
  EXPECT_TRUE(call(fetch_cancel_body, "http.fetch_cancel_body", {{"rid", 4000000000u}}));
  auto bad = call(fetch_send, "http.fetch_send", {{"rid", "1"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("invalid args `rid` for command `http.fetch_send`"),
            std::string::npos);

  auto rid = prepare({{"url", peer.url("/echo")}});
  ASSERT_TRUE(rid);
  ASSERT_TRUE(call(fetch_send, "http.fetch_send", {{"rid", *rid}}));
  auto again = call(fetch_send, "http.fetch_send", {{"rid", *rid}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "request " + rid->dump() + " was already sent");
  ASSERT_TRUE(call(fetch_cancel, "http.fetch_cancel", {{"rid", *rid}}));
}

TEST_F(HttpFacility, RefusesACertificateItDoesNotTrust) {
  // A second peer whose leaf comes from a CA that nothing trusts.
  Peer stranger;
  stranger.start();
  auto r = fetch_all({{"url", stranger.url("/echo")}});
  auto seen = stranger.requests();
  stranger.stop();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Unacceptable TLS certificate"), std::string::npos) << r.error();
  EXPECT_TRUE(seen.empty());
}

TEST_F(HttpFacility, ConnectTimeoutEndsAStalledHandshake) {
  // A listening socket that never accepts: TCP connects, TLS never answers.
  GError* error = nullptr;
  GSocket* socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  ASSERT_TRUE(socket);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any_port = g_inet_socket_address_new(loopback, 0);
  ASSERT_TRUE(g_socket_bind(socket, any_port, TRUE, &error));
  ASSERT_TRUE(g_socket_listen(socket, &error));
  GSocketAddress* bound = g_socket_get_local_address(socket, &error);
  auto port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

  auto r = fetch_all({{"url", url}, {"connectTimeout", 300}});
  g_object_unref(bound);
  g_object_unref(any_port);
  g_object_unref(loopback);
  g_socket_close(socket, nullptr);
  g_object_unref(socket);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "connect timed out after 300 ms for url (" + url + ")");
}

// With the test CA in the system trust store, and no trust file, a fresh
// process trusts the peer. The CA is installed only for the time of the test.
TEST_F(HttpFacility, TrustsTheSystemStoreOnceTheTestCaIsInstalled) {
  GStr update_tool(g_find_program_in_path("update-ca-certificates"));
  if (geteuid() != 0 || !update_tool.get()) GTEST_SKIP() << "needs root and update-ca-certificates";
  const std::string label = "tarnwick-test-ca-http-" + std::to_string(getpid());
  auto [code, out] = run({"bash", kTestCa.string(), "install", (peer.dir / "tls").string(), label});
  ASSERT_EQ(code, 0) << out;
  auto child =
      run({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=HttpSystemStore.*"},
          {"TARNWICK_HTTP_SYSTEM_STORE_URL=" + peer.url("/echo")});
  auto removed = run({"bash", kTestCa.string(), "remove", label});
  EXPECT_EQ(removed.first, 0) << removed.second;
  EXPECT_FALSE(fs::exists("/usr/local/share/ca-certificates/" + label + ".crt"));
  EXPECT_EQ(child.first, 0) << child.second;
  EXPECT_NE(child.second.find("[  PASSED  ] 1 test"), std::string::npos) << child.second;
}

// The half of the test above that runs in the fresh process.
TEST(HttpSystemStore, FetchesFromThePeer) {
  const char* url = g_getenv("TARNWICK_HTTP_SYSTEM_STORE_URL");
  if (!url) GTEST_SKIP() << "run by HttpFacility.TrustsTheSystemStoreOnceTheTestCaIsInstalled";
  auto r = fetch_all({{"url", url}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->head["status"], 200);
}

}  // namespace
}  // namespace shell::http
