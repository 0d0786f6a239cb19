// `orv-core loops`: the person's command-line view of the commitments lane.
// Lists the open loops with the lane's progress, runs one lane cycle, closes,
// drops or snoozes a loop (ORV_LOOPS_WHEN is the snooze time), and probes
// the extraction on one message (ORV_LOOPS_TEXT) without touching any
// database. Served before the core database opens: it opens its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::cli::loops {

// The list output for the open loops (listing order) and the lane's
// counters: with `json` the object {"lane": {"calls", "turns_seen"},
// "open": [...]} pretty-printed, else the header and one row per loop, or
// the no-loops line (measured from 100 turns seen on). Ends with a line
// feed.
std::string render_list(std::span<const nlohmann::json> open, std::int64_t turns_seen,
                        std::int64_t calls, bool json);

// The whole command: `action` is "list", "run", "probe", "done", "close",
// "drop" or "snooze" (exactly); anything else fails with "unknown loops
// action `{}` — list | run | probe | close <id> | drop <id>". Controls
// without `id` fail with "`loops {}` needs an id". Output goes to standard
// output.
Status run_command(const std::filesystem::path& root, std::string_view action,
                   std::optional<std::int64_t> id, bool json);

}  // namespace orv::cli::loops
