// The one kind of HTTP request server discovery makes: a bounded GET.
//
// Every request has a 10-second limit, uses no proxy and follows no
// redirect. The address must be https, or plain http to a loopback host
// (127.0.0.0/8, ::1, "localhost"); anything else is refused before a
// connection is made. Only a 2xx status counts as an answer: any other
// status fails with a message naming it (the error's code is the status).
// The body is capped: a body past
// `max_body_bytes` fails the request (nothing past the cap reaches the
// sink). The functions are thread-safe; each call uses its own handle.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::server_discovery {

struct FetchOptions {
  // Largest body accepted, in bytes; a larger one fails the request.
  std::size_t max_body_bytes = 16u << 20;
  // Whole-request limit in milliseconds.
  long timeout_ms = 10'000;
  // Sent as the Accept header when not empty; by default no header of our
  // own is sent.
  std::string accept;
};

// Whether `url` may be fetched: https, or http to a loopback host. The error
// names the address.
Status check_fetch_url(std::string_view url);

// A chunk of the body as it arrives. Returning an error stops the transfer
// and fails the fetch with that error.
using BodySink = std::function<Status(std::string_view chunk)>;

// GET `url`, handing the body to `sink` chunk by chunk. A failure after some
// chunks were delivered still fails the whole fetch: the caller discards what
// it wrote (a download writes to a temporary file and renames it only on
// success). Fails on a refused address, a connection or timeout error, a
// non-2xx status ("HTTP <status> from <url>"), or a body past the cap.
Status http_get_to(std::string_view url, const BodySink& sink, const FetchOptions& options = {});

// "<status> <reason phrase>", e.g. "503 Service Unavailable"; "<unknown
// status code>" stands in for the phrase of a number without one.
std::string status_text(long status);

// GET `url` and return the whole body, under the same rules.
Result<std::string> http_get(std::string_view url, const FetchOptions& options = {});

}  // namespace orv::server_discovery
