// The reply objects of the worker's verbs. Each is a JSON object, which
// nlohmann::json keeps with its keys in byte order, so a reply written by
// reply_line has its members in the order the protocol fixes ("code",
// "error", "ok", "stderr", "stdout", then "build" or "timing" where added
// in their byte place).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::worker {

// "ok" true, "stdout" the bytes read as UTF-8 (each invalid sequence
// replaced by U+FFFD), "stderr" "", "code" 0.
nlohmann::json text_reply(std::string_view bytes);

// "ok" false, "error" `text`, "stdout" "", "stderr" `text`, "code" 1: a
// failed tool call or brain request.
nlohmann::json call_failure(std::string_view text);

// "ok" false, "error" `text`, "code" 1, and nothing else: an unknown verb,
// missing arguments, a failed job.
nlohmann::json refusal(std::string_view text);

// The refusal whose "error" is the error's own top-level message, without
// its chain of causes.
nlohmann::json error_reply(const Error& error);

// `reply` written compactly (no white space between tokens) with one line
// feed after it; text that is not UTF-8 is written with U+FFFD in its place.
std::string reply_line(const nlohmann::json& reply);

}  // namespace orv::worker
