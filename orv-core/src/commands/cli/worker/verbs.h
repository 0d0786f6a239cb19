// The verbs behind handle_command, one entry per verb, each answering one
// reply object (see cli/worker/command_set.h for the shared rules and replies.h for
// the shapes). Grouped by file: tool_verbs.cpp (tool, evict),
// brain_verb.cpp (brain), catalogue_verbs.cpp (the reports and the small
// record changes).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "cli/worker/context.h"

namespace orv::worker {

// A call still running when `stop` is requested (its request has been
// answered with the timeout reply, and its pooled connection dropped) does
// not give its connection back.
nlohmann::json tool_verb(const nlohmann::json* args, const WorkerContext& ctx, std::stop_token stop);
nlohmann::json evict_verb(const nlohmann::json* args, const WorkerContext& ctx);
// The deadline probe's sleep ends early when `stop` is requested.
nlohmann::json brain_verb(const nlohmann::json* args, const WorkerContext& ctx,
                          std::stop_token stop);
// The diagnostic line of a brain request that succeeded, line end included;
// chars= counts the answer's bytes.
std::string brain_diag_line(std::uint64_t total_ms, std::uint64_t init_ms, std::uint64_t exec_ms,
                            bool skip_prefetch, std::string_view answer);
// "list", "list-skills", "list-tools-db", "find-tool", "tool-schema",
// "export-servers", "health-stats", "approvals", "schedule-list", "status",
// "enable", "disable", "log"; nothing for any other verb.
std::optional<nlohmann::json> catalogue_verb(std::string_view verb, const nlohmann::json* args,
                                             const WorkerContext& ctx);

}  // namespace orv::worker
