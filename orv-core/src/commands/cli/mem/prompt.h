// `mem prompt`: the command-line twin of the daemon's prompt hook. The hook's
// JSON (read from standard input with --stdin) is buffered for the next
// memory flush and handed to the agent inbox; with --with-memories the
// command answers {"additional_context": …} with the memories that match the
// prompt, searched in memory.db only (opened read-only), and the agent's
// fresh outbox entry. It always succeeds: whatever cannot be read or found
// only shortens the answer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "memory/search_result.h"
#include "util/error.h"

namespace orv::cli::mem {

// Buffers the prompt of an assistant's hook payload: its text (the
// "prompt", else the "content"), without <system-reminder> blocks, goes to
// the prompt buffer and the agent inbox of the working folder, unless it is
// one of the system's own extraction prompts. The buffered text, or none.
std::optional<std::string> buffer_hook_prompt(const nlohmann::json& payload);

// The confidence gate over the hits of a prompt's search.
struct PromptGate {
  std::vector<memory::SearchResult> kept;
  bool low_confidence = false;  // the first hit's cosine fell below the floor
  double threshold = 0;         // a kept hit's score is above it
  double floor = 0;
};

// ORV_MEMORY_COSINE_FLOOR's value when it reads as a number in 0..1, else
// 0.3.
double prompt_cosine_floor(std::optional<std::string_view> setting);

// The score threshold is 0.15 below three words of `query`, else 0.08. The
// gate closes (keeping nothing) when the first hit carries a vector
// similarity below `floor`; otherwise every hit above the threshold is
// kept, in order.
PromptGate prompt_gate(const std::vector<memory::SearchResult>& hits, std::string_view query, double floor);

// The memories section of the answer: the kept hits' lines, the notice when
// the gate closed, nothing when neither.
std::string memories_section(const PromptGate& gate);

// Runs the command on `memory_db`.
Status prompt(const std::filesystem::path& memory_db, bool read_stdin, bool with_memories);

}  // namespace orv::cli::mem
