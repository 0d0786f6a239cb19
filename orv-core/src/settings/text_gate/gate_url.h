// The phone gate's address check: the gate's credential may only ever travel
// to this computer. The URL is read the way web browsers read http(s) URLs
// (so "http://127.1/" and "http://[0::1]/" are this computer, and
// "http://127.0.0.1\@evil.example/" is too), and then rebuilt from the parts
// read, so the HTTP client is never asked to reinterpret the original text.
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::text_gate {

// The URL to contact when `url` is an http or https URL whose host
// serialises to "127.0.0.1", "localhost" or "[::1]": scheme, host, port when
// given and not the default, path and query, with no credentials and no
// fragment. Nothing for anything else (another host, another scheme, a host
// outside ASCII, a URL that does not parse).
std::optional<std::string> loopback_gate_url(std::string_view url);

// The host of an http(s) URL in its serialised form (lower-case domain,
// dotted-decimal IPv4, compressed IPv6 in brackets); nothing when the URL
// does not parse. Exposed for tests.
std::optional<std::string> serialised_host(std::string_view url);

}  // namespace orv::text_gate
