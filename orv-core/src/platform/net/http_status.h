// The standard reason phrases of HTTP status codes, for messages that name
// a status as servers write it ("404 Not Found"). Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orv::net {

// The phrase of `status`; empty for a code with no standard phrase.
std::string_view reason_phrase(long status);

// "{code} {reason phrase}", as "503 Service Unavailable" (the number alone
// for a code with no phrase).
std::string status_text(long status);

}  // namespace orv::net
