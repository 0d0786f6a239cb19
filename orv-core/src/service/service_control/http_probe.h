// The blocking local HTTP read of the `service` commands: one GET to a
// loopback address with one limit for the whole exchange. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv::service {

// The body of a 2xx answer to GET `url` within `ms` milliseconds (empty
// for an empty body); nothing for any other status, a refused connection,
// a peer that is not loopback, a time-out or a redirect. No proxy applies.
std::optional<std::string> http_get_with_timeout(std::string url, std::uint64_t ms);

}  // namespace orv::service
