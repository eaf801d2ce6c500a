#include "shell/update/fetch.h"

#include <libsoup/soup.h>

#include "shell/gobject.h"

namespace update {

namespace {

bool is_https(const std::string& url) {
  shell::GUriRef uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
  return uri && g_strcmp0(g_uri_get_scheme(uri.get()), "https") == 0 && g_uri_get_host(uri.get());
}

// Runs `work` with a main context of its own pushed as the thread default,
// as libsoup's blocking calls want.
template <typename F>
auto with_own_context(F&& work) {
  shell::GOwned<GMainContext, g_main_context_unref> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  auto result = work();
  g_main_context_pop_thread_default(context.get());
  return result;
}

}  // namespace

std::expected<void, std::string> fetch(const std::string& first_url, const OnStart& on_start,
                                       const OnChunk& on_chunk, FetchLimits limits) {
  return with_own_context([&]() -> std::expected<void, std::string> {
    shell::GRef<SoupSession> session(soup_session_new());
    soup_session_set_timeout(session.get(), 60);
    std::string url = first_url;
    for (int hop = 0; hop <= limits.max_redirects; ++hop) {
      if (!is_https(url))
        return std::unexpected("The update address is not an https address: " + url);
      shell::GRef<SoupMessage> message(soup_message_new("GET", url.c_str()));
      if (!message) return std::unexpected("The update address is not valid: " + url);
      soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
      shell::GErr error;
      shell::GRef<GInputStream> body(
          soup_session_send(session.get(), message.get(), nullptr, error.out()));
      if (!body)
        return std::unexpected(std::string("Couldn't reach the update server: ") + error.message());
      guint status = soup_message_get_status(message.get());
      SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
      if (SOUP_STATUS_IS_REDIRECTION(status)) {
        const char* location = soup_message_headers_get_one(headers, "Location");
        if (!location)
          return std::unexpected("The update server sent a redirect without an address.");
        shell::GUriRef next(g_uri_parse_relative(soup_message_get_uri(message.get()), location,
                                                 G_URI_FLAGS_NONE, nullptr));
        if (!next) return std::unexpected("The update server redirected to an invalid address.");
        shell::GStr text(g_uri_to_string(next.get()));
        url = text.get();
        continue;
      }
      if (status != 200)
        return std::unexpected("The update server answered " + std::to_string(status) + ".");
      goffset length = soup_message_headers_get_content_length(headers);
      std::optional<uint64_t> announced;
      if (length > 0) announced = static_cast<uint64_t>(length);
      if (announced && *announced > limits.max_bytes)
        return std::unexpected("The update is larger than any update should be.");
      if (on_start) on_start(announced);
      uint64_t total = 0;
      std::string buffer(64 * 1024, '\0');
      for (;;) {
        gssize n =
            g_input_stream_read(body.get(), buffer.data(), buffer.size(), nullptr, error.out());
        if (n < 0)
          return std::unexpected(std::string("The download broke off: ") + error.message());
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        if (total > limits.max_bytes)
          return std::unexpected("The update is larger than any update should be.");
        if (!on_chunk(buffer.data(), static_cast<size_t>(n)))
          return std::unexpected("The download was stopped.");
      }
      if (announced && total != *announced)
        return std::unexpected("The download broke off before its end.");
      return {};
    }
    return std::unexpected("The update server redirected too often.");
  });
}

std::expected<std::string, std::string> fetch_text(const std::string& url, uint64_t max_bytes) {
  std::string out;
  auto r = fetch(url, {},
                 [&](const char* d, size_t n) {
                   out.append(d, n);
                   return true;
                 },
                 {max_bytes, 5});
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace update
