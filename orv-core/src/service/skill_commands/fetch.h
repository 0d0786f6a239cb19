// Text downloads of the skill commands (catalogue index, skill files, pages
// imported by address): one GET, its body back as text. Only https is
// fetched, every redirect included (at most 5); plain http only from this
// machine's loopback addresses. Blocks the calling thread; safe on any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::skill_commands {

// Null when `url` may be fetched: an https address, or an http one whose
// host is loopback. Else "only https addresses are fetched: {url}" (also for
// an address that does not parse).
Status check_fetch_address(std::string_view url);

// GETs `url` and answers the body, decoded by the charset its content type
// names (UTF-8 when none; bytes that do not decode are replaced). Redirects
// are followed by hand, each target checked like the first address before
// anything connects to it. The whole exchange is limited to 30 seconds.
// Errors:
//   "HTTP error: {}" (the address check's text, a transport failure, more
//     than 5 redirects, a redirect without a usable target);
//   "HTTP {status} {reason} for {url}" for a final status outside 200-299;
//   "read body failed: answer larger than 16 MiB" past 16 MiB of body, or
//   "read body failed: {}" for another failure while reading it.
Result<std::string> fetch_text(std::string_view url);

}  // namespace orv::skill_commands
