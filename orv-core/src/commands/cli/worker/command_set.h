// The worker's command set: one call answers one request's verb with one
// reply object. The verb is compared whole and case-sensitive; an unknown
// one is refused with "unknown command: " and the verb as received.
//
// Synchronous: the dispatcher runs it on a thread of its own and stops
// waiting at the request's time limit, asking `stop` to end it; only waits
// that hold no thread of their own (the brain verb's deadline probe) look
// at `stop`. Never throws: every failure is a reply.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "cli/worker/context.h"

namespace orv::worker {

nlohmann::json handle_command(std::string_view verb, const nlohmann::json* args,
                              const WorkerContext& ctx, std::stop_token stop);

// Whether `verb` is answered without waiting for anything (ping, version
// and the refusal of an unknown verb), so it may be answered where the line
// was read.
bool answers_at_once(std::string_view verb);

// The argument rules every verb shares. An argument is looked up only when
// `args` is an object; otherwise every argument is absent.
// A text: the member's string when it is a JSON string, else nothing.
std::optional<std::string> text_arg(const nlohmann::json* args, std::string_view key);
// A flag: the member's boolean when it is a JSON boolean, else false.
bool flag_arg(const nlohmann::json* args, std::string_view key);
// A count: the member when it is a non-negative JSON integer, else 10.
std::uint64_t count_arg(const nlohmann::json* args, std::string_view key);

}  // namespace orv::worker
