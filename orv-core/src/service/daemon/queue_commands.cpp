// The memory_queues, library_match, page_fill_plan and mem-swap-start
// commands; see queue_commands.h.
#include "daemon/queue_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "daemon_link/line_protocol.h"
#include "db/database.h"
#include "fill_plan/plan.h"
#include "fill_plan/records.h"
#include "memory/library_cards.h"
#include "memory_search/library_match.h"
#include "use_ledger/queues.h"
#include "util/exception_text.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

// A non-negative integer of the payload, or nothing (negative, fractional,
// text and the like all count as absent).
std::optional<std::uint64_t> count_field(const nlohmann::json& payload, std::string_view key) {
  // A payload that is text, an array or null holds no keys, so it reads the same as an object
  // without the key.
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end()) return std::nullopt;
  // Values above 2^63-1 are held as unsigned and would turn negative if read as int64, so this
  // branch has to come before the signed one. The signed branch then takes integers that were
  // stored from a C++ int, such as 0 or 1.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// The pointer refers into the request, so it is valid only while the request lives unchanged. A
// payload that is present but null still gives a pointer; nothing comes back only for an absent
// key or a request that is not an object.
const nlohmann::json* payload_field(const nlohmann::json& request) {
  if (!request.is_object()) return nullptr;
  auto it = request.find("payload");
  return it == request.end() ? nullptr : &*it;
}

}  // namespace

nlohmann::json memory_queues_command(const DaemonState& state) {
  if (!state.memory_db) return daemon_link::failure_reply("memory_queues: memory.db is not open");
  try {
    // Reads through the state's own handle, whereas library_match and page_fill_plan ask for a
    // reader connection.
    auto report = use_ledger::queues(*state.memory_db);
    if (!report) return daemon_link::failure_reply("memory_queues: " + report.error().chain());
    return daemon_link::success_reply(use_ledger::queues_value(*report));
  } catch (...) {
    return daemon_link::failure_reply(
        "memory_queues task panic: " + util::exception_message(std::current_exception()));
  }
}

LibraryQuery library_query(const nlohmann::json& payload) {
  LibraryQuery q;
  if (payload.is_object()) {
    auto it = payload.find("query");
    // The trimmed text is copied, so the result does not depend on the payload staying alive. A
    // query that is not text stays empty and is handled as a blank one.
    if (it != payload.end() && it->is_string())
      q.query = std::string(util::trim(it->get_ref<const std::string&>()));
  }
  // A count outside the range is moved to its nearest end, so 0 becomes 1 and 99 becomes 10. For
  // -2, 2.5 or "5" count_field gives nothing and the 3 stays.
  if (auto k = count_field(payload, "top_k")) q.top_k = std::clamp<std::uint64_t>(*k, 1, 10);
  return q;
}

std::optional<SwapRequest> swap_request(const nlohmann::json& payload) {
  SwapRequest r{std::string(kSwapTargetBge)};
  if (payload.is_object()) {
    auto it = payload.find("target");
    if (it != payload.end() && it->is_string()) r.target = it->get<std::string>();
  }
  // The comparison is exact, with no trimming or case folding: "MiniLM" and "bge-small " are both
  // refused. The default was set before this check, so a missing target passes.
  if (r.target != kSwapTargetBge && r.target != kSwapTargetMiniLm) return std::nullopt;
  // Unlike top_k this is not clamped, and 0 is handed on as 0.
  if (auto n = count_field(payload, "max_batches")) r.max_batches = *n;
  return r;
}

std::optional<nlohmann::json> library_match_step(const nlohmann::json& request) {
  const nlohmann::json* payload = payload_field(request);
  if (!payload) return daemon_link::failure_reply("missing payload");
  const LibraryQuery q = library_query(*payload);
  // Answered before a database is touched, so a blank query succeeds even while no memory.db is
  // open.
  if (q.query.empty()) return daemon_link::success_reply({{"matches", nlohmann::json::array()}});
  return std::nullopt;
}

nlohmann::json library_match_command(const nlohmann::json& request, DaemonState& state) {
  const nlohmann::json* payload = payload_field(request);
  // The step has already refused a request without a payload. If the body is called directly
  // without one, it searches for the empty query with k = 3.
  const LibraryQuery q = library_query(payload ? *payload : nlohmann::json::object());
  // Holding the shared pointer keeps the connection alive until the cards are turned into JSON.
  const std::shared_ptr<db::Database> conn = state.reader();
  if (!conn) return daemon_link::failure_reply("library match failed: memory.db is not open");
  try {
    auto matches = memory_search::match_cards(*conn, q.query, q.top_k);
    if (!matches)
      return daemon_link::failure_reply(
          fmt::format("library match failed: {}", matches.error().message()));
    nlohmann::json list = nlohmann::json::array();
    for (const auto& hit : *matches) list.push_back(nlohmann::json(memory::cards::card_hit_json(hit)));
    return daemon_link::success_reply({{"matches", std::move(list)}});
  } catch (...) {
    return daemon_link::failure_reply(fmt::format(
        "library match panicked: {}", util::exception_message(std::current_exception())));
  }
}

std::optional<nlohmann::json> page_fill_plan_step(const nlohmann::json& request) {
  const nlohmann::json* payload = payload_field(request);
  if (!payload) return daemon_link::failure_reply("missing payload");
  // Parsed for its error alone; the result is dropped and page_fill_plan_command parses the same
  // payload again.
  auto fill = memory::fill_plan::read_fill_request(*payload);
  if (!fill)
    return daemon_link::failure_reply(fmt::format("bad fill request: {}", fill.error().message()));
  return std::nullopt;
}

nlohmann::json page_fill_plan_command(const nlohmann::json& request, DaemonState& state) {
  const nlohmann::json* payload = payload_field(request);
  if (!payload) return daemon_link::failure_reply("missing payload");
  auto fill = memory::fill_plan::read_fill_request(*payload);
  if (!fill)
    return daemon_link::failure_reply(fmt::format("bad fill request: {}", fill.error().message()));
  const std::shared_ptr<db::Database> conn = state.reader();
  if (!conn) return daemon_link::failure_reply("fill plan failed: memory.db is not open");
  try {
    auto answer = memory::fill_plan::plan(*conn, *fill);
    if (!answer)
      return daemon_link::failure_reply(
          fmt::format("fill plan failed: {}", answer.error().message()));
    // Turning the answer into JSON can fail on its own, and it reports under the same prefix as a
    // failed plan.
    auto data = answer->to_value();
    if (!data)
      return daemon_link::failure_reply(fmt::format("fill plan failed: {}", data.error().message()));
    return daemon_link::success_reply(*std::move(data));
  } catch (...) {
    return daemon_link::failure_reply(fmt::format(
        "fill plan panicked: {}", util::exception_message(std::current_exception())));
  }
}

// The checks run in a fixed order: target, busy flag, body. A bad target is therefore reported as
// such even while the janitorial work is running.
nlohmann::json mem_swap_start_command(const nlohmann::json& request, const DaemonState& state,
                                      const SwapBody& body) {
  const nlohmann::json* payload = payload_field(request);
  // A missing payload is not an error here, unlike in the other payload commands: it means
  // bge-small with 50 batches.
  auto swap = swap_request(payload ? *payload : nlohmann::json::object());
  if (!swap) return daemon_link::failure_reply("target must be bge-small or minilm");
  // This reads the flag without setting it, so a busy daemon can answer at once. Work that starts
  // between this load and the body is left to the body's own claim.
  if (JANITORIAL_BUSY.load())
    return daemon_link::failure_reply("janitorial busy — try again shortly");
  // The values are matched to the fields by position, so their order must follow MemSwapInput. The
  // database handle is passed on without a check and may be null.
  MemSwapInput input{state.root, swap->target, state.memory_db, swap->max_batches};
  // The swap slice blocks for as long as its batches take; the
  // connection's own thread waits on it and serves nothing else meanwhile.
  try {
    return body(input);
  } catch (...) {
    return daemon_link::failure_reply(
        fmt::format("swap task failed: {}", util::exception_message(std::current_exception())));
  }
}

}  // namespace orv::daemon
