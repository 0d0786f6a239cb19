// Four commands of the daemon whose work runs off the connection: the use
// ledger's review queues ("memory_queues"), document cards that answer a
// question ("library_match"), form values proposed from memory
// ("page_fill_plan") and a slice of the embedding model swap
// ("mem-swap-start"). Each validates its payload, then runs its body and
// gives the complete reply value.
//
// Safe to call from many connections at once.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/daemon_state.h"
#include "daemon/model_swap.h"

namespace orv::daemon {

// memory_queues's body: the ledger's two queues read on the daemon's
// memory.db handle, as the reply's data (object keys in name order);
// "memory_queues: …" with the error chain when the read fails or no
// memory.db is open, "memory_queues task panic: …" when it throws. Blocks
// for the two queries.
nlohmann::json memory_queues_command(const DaemonState& state);

// library_match's arguments: the trimmed query and k in 1..10 (3 when
// "top_k" is absent or not a non-negative integer).
struct LibraryQuery {
  std::string query;
  std::uint64_t top_k = 3;
};
LibraryQuery library_query(const nlohmann::json& payload);

// mem-swap-start's arguments, or the refusal of a target other than exactly
// "bge-small" or "minilm" (absent or not a string is "bge-small");
// "max_batches" is 50 unless a non-negative integer.
struct SwapRequest {
  std::string target;
  std::uint64_t max_batches = 50;
};
std::optional<SwapRequest> swap_request(const nlohmann::json& payload);

// library_match's step: "missing payload" without one, {"matches":[]} for
// a blank query; else nothing (the body runs).
std::optional<nlohmann::json> library_match_step(const nlohmann::json& request);
// library_match's body, after its step: the card matches of the query on
// a read-only connection ({"data":{"matches":[…]},"ok":true}), "library
// match failed: …" when matching fails or no memory.db is open, "library
// match panicked: …" when it throws. Blocks for the match.
nlohmann::json library_match_command(const nlohmann::json& request, DaemonState& state);
// page_fill_plan's step: "missing payload" without one, "bad fill request:
// …" for a payload that is not a fill request; else nothing.
std::optional<nlohmann::json> page_fill_plan_step(const nlohmann::json& request);
// page_fill_plan's body, after its step: the fill plan of the payload on a
// read-only connection, its answer as the reply's data (keys sorted);
// "fill plan failed: …" when the plan fails or no memory.db is open, "fill
// plan panicked: …" when it throws. Blocks for the plan (and its LLM call).
nlohmann::json page_fill_plan_command(const nlohmann::json& request, DaemonState& state);

// The swap body the command runs; mem_swap_start in the daemon.
using SwapBody = std::function<nlohmann::json(const MemSwapInput&)>;
// "target must be bge-small or minilm", "janitorial busy — try again
// shortly" while JANITORIAL_BUSY is set (the body claims the flag itself),
// "swap task failed: …" when the body throws; else the body's value as it
// is.
nlohmann::json mem_swap_start_command(const nlohmann::json& request, const DaemonState& state,
                                      const SwapBody& body);

}  // namespace orv::daemon
