// The interactive authorisation of one server at a terminal: the browser and
// the loopback listener, or a code the user pastes for an out-of-band
// redirect URI; then the exchange and the storing of the tokens.
#include "oauth_handler/handler.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "net/curl_url.h"
#include "oauth_handler/callback.h"
#include "project/output.h"
#include "util/text.h"

namespace orv::oauth_handler {

namespace {

// One line of standard input without its line end, read a byte at a time
// so that nothing after the line is taken from the descriptor.
Result<std::string> read_stdin_line() {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("read standard input: {}", std::strerror(errno)));
    }
    if (n == 0 || c == '\n') return line;
    line += c;
  }
}

Result<std::string> pasted_code() {
  project::print_line("");
  project::print_line("📋 After authorizing, the provider will display an authorization code.");
  project::print_line("   Please copy and paste the code below:");
  project::print_line("");
  project::print_text("   Authorization code: ");
  if (std::fflush(stdout) != 0) return fail(fmt::format("flush standard output: {}", std::strerror(errno)));
  auto line = read_stdin_line();
  if (!line) return fail(line.error());
  const std::string_view code = util::trim(*line);
  if (code.empty()) return fail("No authorization code provided");
  return std::string(code);
}

}  // namespace

Result<std::string> redirect_uri_with_port(std::string_view redirect_uri, std::uint16_t port) {
  auto url = net::parse_curl_url(redirect_uri);
  if (!url) return fail(url.error());
  const auto& curl = net::curl_api();
  if (!curl) return fail(curl.error());
  const std::string port_text = std::to_string(port);
  const auto cannot = [] { return fail("Failed to set port in redirect URI"); };
  if (curl->url_set(url->get(), CURLUPART_PORT, port_text.c_str(), 0) != CURLUE_OK) return cannot();
  const auto text = net::url_part(url->get(), CURLUPART_URL);
  if (!text) return cannot();
  // A scheme without an authority (file:, say) drops the port when written
  // out; read the text back to see that it carries it.
  auto again = net::parse_curl_url(*text);
  if (!again || net::url_part(again->get(), CURLUPART_PORT) != port_text) return cannot();
  return *text;
}

Status OAuthHandler::start_flow() const {
  project::print_line("🔐 Starting OAuth flow...");

  const std::string& configured = config_.redirect_uri;
  const bool out_of_band = configured.starts_with("urn:");
  std::string redirect_uri = configured;
  std::uint16_t port = 0;
  if (!out_of_band) {
    auto chosen = find_available_port(configured);
    if (!chosen) return fail(chosen.error());
    port = *chosen;
    auto effective = redirect_uri_with_port(configured, port);
    if (!effective) return fail(effective.error());
    redirect_uri = std::move(*effective);
  }

  auto request = authorization_url(redirect_uri);
  if (!request) return fail(request.error());

  // Listening before the browser opens: a provider that remembers the
  // person's consent redirects at once.
  std::unique_ptr<CallbackListener> listener;
  if (!out_of_band) {
    auto started = CallbackListener::start(port, request->state);
    if (!started) return fail(started.error());
    listener = std::move(*started);
  }

  project::print_line("🌐 Opening browser for authorization...");
  project::print_line(fmt::format("   URL: {}", request->url));
  if (auto opened = open_browser(request->url); !opened) {
    project::print_line(fmt::format("⚠️  Could not open browser automatically: {}", opened.error().message()));
    project::print_line(fmt::format("   Please open this URL manually: {}", request->url));
  }

  std::string code;
  const PersonWait waiting;
  if (out_of_band) {
    auto pasted = pasted_code();
    if (!pasted) return fail(pasted.error());
    code = std::move(*pasted);
  } else {
    project::print_line(fmt::format("⏳ Waiting for authorization callback on port {}...", port));
    auto received = listener->wait(callback_wait_limit());
    if (!received) return fail(received.error());
    code = std::move(*received);
  }

  project::print_line("🔄 Exchanging authorization code for token...");
  auto tokens = exchange_code(code, request->code_verifier, redirect_uri);
  if (!tokens) return fail(tokens.error());
  if (auto stored = store_tokens(*tokens); !stored) return fail(stored.error());

  project::print_line("✅ OAuth flow completed successfully!");
  return {};
}

}  // namespace orv::oauth_handler
