// The pure rules of the approval and subscription verbs: which delivery
// targets a subscription accepts, and how the gate argument of `gate-set`
// becomes its transition labels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::cli::board {

// Accepts "channel:<platform>:<chat id>[:<thread id>]" (at least one ":"
// after "channel:", empty parts allowed) and anything that begins with
// "inapp:principal:", "webhook:http://" or "webhook:https://". Prefixes are
// compared exactly, case included. A "channel:" target without a further
// ":" fails with "channel target needs 'channel:<platform>:<chat_id>[:thread_id]'";
// any other target with "invalid delivery_target '<target>' — supported
// prefixes: channel:<plat>:<id>, inapp:principal:<id>, webhook:http(s)://...".
Status check_delivery_target(std::string_view target);

// The labels of a gate argument: the pieces between commas, each trimmed of
// white space, empty ones dropped, in order. An empty argument, or one of
// only commas and spaces, gives none (the gate is cleared).
std::vector<std::string> gate_labels(std::string_view transitions);

}  // namespace orv::cli::board
