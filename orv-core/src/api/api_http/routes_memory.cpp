// The memory routes: the deprecated unscoped search, the flush of a posted
// session, and the principal-scoped recall v2. The two recalls read through
// the daemon's read-only search connections (ApiState::memory_reader), so a
// long recall never holds up the daemon's memory writer; the conversation
// scope of a recall is looked up in the gateway's gateway.db, opened
// read-only per request.
#include "api_http/routes.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "api_http/flush_handoff.h"
#include "api_http/memory_requests.h"
#include "db/database.h"
#include "memory/search_json.h"
#include "memory_search/recall.h"
#include "sqlite/sqlite.h"
#include "util/text.h"

namespace orv::api_http::routes::memory {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using memory_search::RecallMode;
using memory_search::RecallRequest;

// Turns posted JSON into memory searches and queued flushes. Each handler reads its body first and
// returns the reader's error untouched, before anything is logged or opened. The search and the
// recall v2 then build their request with recall_request, run it through continuity_recall and
// answer 500 with the error's text when it fails; the recall v2 works out its scope beforehand.
// The flush writes the session to a transcript file and hands that file to a queue, so its answer
// does not wait for the flush itself.
void log_line(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

// Shared by the three handlers, so a daemon without the database gives the same error text on each
// route.
constexpr std::string_view kNoMemoryDb = "memory.db is not open in this daemon";

// The successor that every successful answer of the old search names.
void add_deprecation_headers(ApiResponse& answer) {
  // Called after a recall has succeeded, so error answers go out without these headers.
  answer.headers.emplace_back("Deprecation", "true");
  answer.headers.emplace_back("Sunset", "Mon, 01 Jun 2026 00:00:00 GMT");
  answer.headers.emplace_back("Link",
                              R"(</api/v2/memory/recall>; rel="successor-version"; type="application/json")");
}

RecallRequest recall_request(std::optional<std::string> principal, std::optional<std::string> scope,
                             std::optional<std::string> project, std::string query, std::uint64_t top_k) {
  RecallRequest r;
  r.principal = std::move(principal);
  r.scope = std::move(scope);
  r.project = std::move(project);
  r.query = std::move(query);
  r.top_k = top_k;
  r.mode = RecallMode::Standard;
  // Set for every request, also when the client sent no count and the number is the reader's
  // default (10 for the search, 5 for the recall v2).
  r.top_k_explicit = true;
  return r;
}

// The gateway's scope mode of a conversation ("all" when the row's is
// NULL); nothing when the file, the row or the read is missing.
std::optional<std::string> conversation_scope_mode(const fs::path& root, const std::string& conversation) {
  const fs::path path = root / "MCP-servers" / "orv-console" / "gateway.db";
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined counts as a missing file.
  if (!fs::exists(path, ec) || ec) return std::nullopt;
  auto gateway = sqlite::Connection::open_read_only(path.string());
  if (!gateway) return std::nullopt;
  auto mode = gateway->query_optional_text(
      "SELECT COALESCE(scope_filter_mode, 'all') FROM gateway_conversations WHERE id = ?1", conversation);
  // The outer test catches a failed query, the inner one a missing row. COALESCE keeps a NULL mode
  // apart from both: it arrives here as "all", which lifts the restriction, while a missing row
  // keeps it.
  if (!mode || !*mode) return std::nullopt;
  return **mode;
}

// The scope a recall under `filter` is restricted to.
std::optional<std::string> recall_scope(const std::optional<ScopeFilter>& filter, const fs::path& root) {
  if (!filter) return std::nullopt;
  // The first surface alone sets the scope: ["slack","web"] gives "workbench:surface:slack". An
  // empty list restricts nothing, but [""] still gives the scope "workbench:surface:".
  if (const auto* s = std::get_if<ScopeFilter::Surfaces>(&filter->value)) {
    if (s->surfaces.empty()) return std::nullopt;
    return "workbench:surface:" + s->surfaces.front();
  }
  const auto* c = std::get_if<ScopeFilter::Conversation>(&filter->value);
  // A filter that is neither surfaces nor a conversation, such as "principal:self", adds no scope.
  if (!c) return std::nullopt;
  const auto mode = conversation_scope_mode(root, c->conversation_id);
  log_line(fmt::format("[api/v2/memory/recall] conversation_id={} scope_filter_mode={}", c->conversation_id,
                       mode ? "Some(" + util::quoted(*mode) + ")" : std::string("None")));
  // Anything but a clear "all" keeps the recall inside the conversation: a
  // filter that cannot be checked must not widen it.
  if (mode && *mode == "all") return std::nullopt;
  // The bare conversation id is the scope, without a prefix. The comparison above is
  // case-sensitive, so a stored "ALL" ends here just as "own" or a failed lookup does.
  return c->conversation_id;
}

// Adds the provenance keys to the plain JSON of a hit. A hit without a scope gets neither key, and
// a scope that names no surface, such as "web", gets provenance_scope alone.
Json recall_hit(const orv::memory::SearchResult& hit, bool provenance) {
  Json out = orv::memory::json_value(hit);
  if (provenance && hit.chunk_scope) {
    out["provenance_scope"] = *hit.chunk_scope;
    if (auto surface = memory_search::surface_from_scope(*hit.chunk_scope)) out["surface"] = *surface;
  }
  return out;
}

}  // namespace

ApiResponse search(const ApiState& state, const ApiRequest& request) {
  auto body = read_json_body<SearchRequest>(request);
  if (!body) return std::move(body.error());
  log_line(fmt::format("[api/memory/search] (deprecated) query={} top_k={}", util::quoted(body->query),
                       body->top_k));
  const auto db = state.memory_reader();
  std::int64_t chunks = 0;
  // The count serves the log line below. If it cannot be read, the log shows 0 and the search goes
  // on.
  if (db) {
    if (auto counted = db->count_memory_chunks()) chunks = *counted;
  }
  log_line(fmt::format("[api/memory/search] mem_db chunk_count={}", chunks));

  // Starts out as a failure, so a missing reader takes the same 500 path as a failed recall.
  Result<std::vector<orv::memory::SearchResult>> hits = fail(std::string(kNoMemoryDb));
  if (db) {
    // No principal is passed, so hits of every principal can come back; scope and project are
    // taken from the body as sent.
    hits = memory_search::continuity_recall(
        *db, recall_request(std::nullopt, body->scope, body->project, body->query, body->top_k),
        /*include_archived=*/false);
  }
  if (!hits) {
    log_line(fmt::format("[api/memory/search] search error: {}", hits.error().message()));
    return error_answer(500, hits.error().message());
  }
  log_line(fmt::format("[api/memory/search] returned {} results", hits->size()));
  Json data = Json::object();
  data["count"] = hits->size();
  data["query"] = body->query;
  data["results"] = orv::memory::json_value(std::span<const orv::memory::SearchResult>(*hits));
  ApiResponse answer = ok_answer({{"data", std::move(data)}});
  add_deprecation_headers(answer);
  return answer;
}

// The order of the steps matters: nothing is on disk until the body, the blank session and the
// database have been checked, and each refusal after the write removes the transcript again. Once
// hand_off succeeds, the handler leaves the file to the job.
ApiResponse flush(const ApiState& state, const ApiRequest& request) {
  auto body = read_json_body<FlushRequest>(request);
  if (!body) return std::move(body.error());
  const std::string lines = flush_handoff::transcript_lines(body->session_text);
  // A blank session holds nothing a flush could take.
  if (lines.empty()) return ok_answer({{"message", "flush queued"}});
  // Comes after the blank check, so a blank session is acknowledged even without a database.
  if (!state.memory_db) return error_answer(500, kNoMemoryDb);

  auto transcript = flush_handoff::write_transcript(state.root, lines);
  if (!transcript) return error_answer(500, transcript.error().message());
  // Ignores a failed removal, so the client still gets the reason for the refusal itself.
  auto drop = [&] {
    std::error_code ec;
    fs::remove(*transcript, ec);
  };
  // Asked before queueing, while the client can still be told; after the acknowledgement a refused
  // transcript could no longer be reported in this answer.
  if (auto why = flush_handoff::unreadable_reason(*transcript, state.root)) {
    drop();
    return error_answer(500, *why);
  }
  flush_handoff::Job job;
  // Copied rather than moved, because drop still needs the path if the hand-off fails.
  job.transcript = *transcript;
  job.root = state.root;
  job.memory_db = state.memory_db;
  if (auto queued = flush_handoff::hand_off(std::move(job)); !queued) {
    drop();
    return error_answer(500, queued.error().message());
  }
  return ok_answer({{"message", "flush queued"}});
}

ApiResponse recall_v2(const ApiState& state, const ApiRequest& request) {
  auto body = read_json_body<RecallV2Request>(request);
  if (!body) return std::move(body.error());
  // Trimming serves this check; the recall below gets the query with its outer spaces.
  if (util::trim(body->query).empty()) return error_answer(400, "query is required");
  // Started before the scope lookup, so the reported latency covers reading gateway.db, the recall
  // and the building of the items, but not the parsing of the body.
  const auto started = std::chrono::steady_clock::now();

  const std::optional<std::string> scope = recall_scope(body->scope_filter, state.root);
  log_line(fmt::format("[api/v2/memory/recall] tenant={} principal={} scope={} k={} provenance={}",
                       body->tenant_id, body->principal_id.value_or("(any)"), scope.value_or("(none)"),
                       body->k, body->provenance));

  const auto db = state.memory_reader();
  Result<std::vector<orv::memory::SearchResult>> hits = fail(std::string(kNoMemoryDb));
  if (db) {
    hits = memory_search::continuity_recall(
        *db, recall_request(body->principal_id, scope, body->project, body->query, body->k),
        /*include_archived=*/false);
  }
  if (!hits) {
    log_line(fmt::format("[api/v2/memory/recall] error: {}", hits.error().message()));
    return error_answer(500, hits.error().message());
  }
  Json items = Json::array();
  for (const auto& hit : *hits) items.push_back(recall_hit(hit, body->provenance));
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  Json data = Json::object();
  data["items"] = std::move(items);
  // The duration's count is signed; the cast makes the JSON number an unsigned one.
  data["latency_ms"] = static_cast<std::uint64_t>(latency.count());
  data["fallback_path"] = nullptr;
  data["slo_state"] = "warm";
  return ok_answer({{"data", std::move(data)}});
}

}  // namespace orv::api_http::routes::memory
