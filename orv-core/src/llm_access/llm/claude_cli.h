// The Claude command-line provider ("claude", "claude-cli"): the program
// `claude` from PATH in print mode, the prompt on its standard input, run
// from a neutral folder of this user's own after a machine-wide count of
// the print processes already running. The schema of a request is never
// sent. Safe from many threads; the count is a soft limit without a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "llm/llm_complete.h"

namespace orv::llm {

// Runs the program and returns its standard output. The model is
// `request.model` ("sonnet" when the configuration names none); the wait is
// `request.timeout_secs`.
Reply claude_cli_complete(const MemoryConfig& config, const ProviderRequest& request);

// How many processes of the machine have a command line holding
// "claude --print" (read from /proc); nothing when /proc cannot be read.
std::optional<std::uint32_t> claude_process_count();

// ORV_MAX_CLAUDE_PROCS trimmed, as an unsigned decimal; unset or not a
// number gives 8, 0 gives 1, above 64 gives 64.
std::uint32_t max_claude_procs();

// `orv-extraction-neutral-<uid>` in the temporary folder, created 0700 when
// missing; an error when it exists but is not a folder of this user's own
// or is a link.
Result<std::filesystem::path> neutral_folder();

// The Claude program's project slug of a path: every character that is not
// an ASCII letter or digit becomes "-".
std::string claude_project_slug(const std::filesystem::path& path);

// The not-authenticated or billing message for an output of the program,
// nothing for any other text.
std::optional<std::string> classify_cli_error(std::string_view text);

}  // namespace orv::llm
