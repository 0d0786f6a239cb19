// Building the worker context from the board store and the daemon's memory
// search, and writing it out as JSON and as text lines.
#include "board_context/worker_context.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "memory/search_result.h"
#include "config/json_record.h"
#include "daemon_link/socket_client.h"
#include "memory_cache/search_with_cache.h"
#include "util/json.h"
#include "user_time/time_text.h"
#include "util/text.h"

namespace orv::board::context {
namespace {

using Json = nlohmann::ordered_json;

// Collects what a board worker is told about its task and turns the result into JSON or text.
// build_worker_context reads runs, parents, the assignee's history and comments from the store,
// clipping long texts as it copies them, and then asks the memory search. A store failure ends the
// build, while a failed recall costs only the memory list. to_json and text_rendering work from
// the finished record alone and touch neither the store nor the daemon.
constexpr std::string_view kClipSuffix = "… (truncated)";
constexpr std::size_t kTextPreviewChars = 160;

// Absent stays absent and an empty text stays empty, so the JSON form can still tell null from "".
std::optional<std::string> clip_optional(const std::optional<std::string>& text, std::size_t max_bytes) {
  if (!text) return std::nullopt;
  return clip_text(*text, max_bytes);
}

std::string time_text(Instant at) {
  return user_time::rfc3339_utc_text(std::chrono::time_point_cast<std::chrono::system_clock::duration>(at));
}

// A run that has not ended has no time; it stays absent instead of becoming some default date.
std::optional<std::string> optional_time_text(const std::optional<Instant>& at) {
  if (!at) return std::nullopt;
  return time_text(*at);
}

// skills_json as a list of texts; anything else is the empty list.
std::vector<std::string> skill_names(const std::optional<std::string>& skills_json) {
  if (!skills_json) return {};
  // With the last argument false, a parse failure yields a discarded value instead of an
  // exception, which the next line tests for.
  const Json value = Json::parse(*skills_json, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return {};
  std::vector<std::string> names;
  for (const auto& item : value) {
    // One item that is not a text rejects the whole list: ["a", 1] gives no names at all, not just
    // "a".
    if (!item.is_string()) return {};
    names.push_back(item.get<std::string>());
  }
  return names;
}

// The body shares the title's limit of 8192 bytes. The workspace here is the task's stored choice;
// the folder passed by the caller goes into WorkerContext::workspace_path.
ContextTask task_block(const Task& task) {
  return ContextTask{
      .id = task.id,
      .title = clip_text(task.title, kTitleBytes),
      .body = clip_optional(task.body, kTitleBytes),
      .assignee = task.assignee,
      .priority = task.priority,
      .workspace = task.workspace,
      .current_step_key = task.current_step_key,
      .skills_loaded = skill_names(task.skills_json),
  };
}

PriorAttempt prior_attempt(const TaskRun& run) {
  return PriorAttempt{
      .attempt_no = run.attempt_no,
      .outcome = run.outcome,
      .summary = clip_optional(run.summary, kRunTextBytes),
      .error = clip_optional(run.error, kRunTextBytes),
      .ended_at = optional_time_text(run.ended_at),
  };
}

// The handoff of a done parent: its newest completed run's summary and
// metadata (runs come highest attempt first).
Result<ParentHandoff> handoff_of(BoardDatabase& store, const Task& parent) {
  // The order of this list matters: the loop below takes the first completed run it meets and
  // relies on that being the newest.
  auto runs = store.list_runs(parent.id);
  if (!runs) return fail(std::move(runs).error());
  ParentHandoff handoff;
  handoff.task_id = parent.id;
  handoff.title = clip_text(parent.title, kTitleBytes);
  for (const auto& run : *runs) {
    // An absent outcome also compares unequal, so a run still in progress is skipped along with
    // crashed and timed-out ones. A parent with no completed run still gets a handoff, holding
    // just its id and title.
    if (run.outcome != "completed") continue;
    handoff.summary = clip_optional(run.summary, kRunTextBytes);
    // Only checked here and kept as the stored text; to_json parses it when writing. Invalid
    // metadata is dropped while the summary stays, and no older run is searched for a replacement.
    if (run.metadata_json && Json::accept(*run.metadata_json)) handoff.metadata = run.metadata_json;
    break;
  }
  return handoff;
}

Result<std::vector<ParentHandoff>> parent_handoffs(BoardDatabase& store, const Task& task) {
  auto ids = store.parents_of(task.id);
  if (!ids) return fail(std::move(ids).error());
  // The cut comes before the status check, so the limit counts parents looked at, not handoffs
  // produced. With twelve parents of which the 2nd, 3rd, 5th, 11th and 12th are done, the result
  // has three handoffs.
  if (ids->size() > kMaxParentsLooked) ids->resize(kMaxParentsLooked);
  std::vector<ParentHandoff> out;
  for (const auto& id : *ids) {
    auto parent = store.get_task(id);
    if (!parent) return fail(std::move(parent).error());
    // A link may point to a task that no longer has a row; such a parent is passed over like an
    // unfinished one and is no error.
    if (!*parent || (*parent)->status != "done") continue;
    auto handoff = handoff_of(store, **parent);
    if (!handoff) return fail(std::move(handoff).error());
    out.push_back(std::move(*handoff));
  }
  return out;
}

ContextComment context_comment(const TaskComment& comment) {
  // Only an absent label falls through to the principal id. An empty label is used as it is.
  std::string author = comment.author_label       ? *comment.author_label
                       : comment.author_principal_id ? *comment.author_principal_id
                                                     : std::string("unknown");
  return ContextComment{
      .author_label = std::move(author),
      .body = clip_text(comment.body, kShortTextBytes),
      .created_at = time_text(comment.created_at),
  };
}

ContextMemory context_memory(const memory::SearchResult& hit) {
  return ContextMemory{
      .chunk_id = hit.chunk_id,
      .path = hit.path,
      .text = clip_text(hit.text, kShortTextBytes),
      .score = hit.score,
      .raw_vector_sim = hit.raw_vector_sim,
      .chunk_tag = hit.chunk_tag,
      .chunk_scope = hit.chunk_scope,
      .principal_id = hit.principal_id,
      .created_at = hit.created_at,
  };
}

// Never fails towards its caller: every search error ends as one line on standard error and an
// empty list, so a worker can start without the daemon.
std::vector<ContextMemory> recalled_memories(const Task& task, const MemorySearch& search) {
  std::string query = task.title;
  // An absent or empty body adds nothing, so the query then has no trailing line break. Title
  // "title t_m" with body "the body" asks for "title t_m\nthe body".
  if (task.body && !task.body->empty()) query += "\n" + *task.body;
  std::optional<std::string> scope;
  // The prefix goes in front of the id as stored: "principal:person:ada" becomes
  // "principal:principal:person:ada". Without a principal no scope is sent.
  if (task.assignee_principal_id) scope = "principal:" + *task.assignee_principal_id;
  auto hits = search(query, kMaxMemories, scope);
  if (!hits) {
    const std::string line =
        hits.error().code() == kUnusableRecallCode
            ? fmt::format("[board.context] memory recall failed for {}: {}\n", task.id, hits.error().chain())
            : fmt::format("[board.context] daemon mem-search unavailable ({}); skipping memory injection for {}\n",
                          hits.error().chain(), task.id);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return {};
  }
  std::vector<ContextMemory> out;
  out.reserve(hits->size());
  for (const auto& hit : *hits) {
    // The limit was already part of the request, but a search may return more than asked for.
    // Since hits come best first, stopping here keeps the best eight.
    if (out.size() == kMaxMemories) break;
    out.push_back(context_memory(hit));
  }
  return out;
}

// Wraps the text as a JSON string without parsing it, so a summary that happens to look like JSON
// stays text.
Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

template <class T>
Json json_list(const std::vector<T>& items) {
  // Starting from an explicit array makes an empty list print as [] and not as null.
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// The view points into the caller's optional, which must outlive its use. An empty text is
// returned as empty; the dash stands for absent only.
std::string_view or_dash(const std::optional<std::string>& text) { return text ? std::string_view(*text) : "-"; }

}  // namespace

std::string clip_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // The early return guarantees that text[cut] exists. Bytes of the form 10xxxxxx continue a
  // character, so the loop steps back until the cut stands before a character's first byte. For
  // "ab\xC3\xA9z" and 3 bytes, byte 3 is a continuation and byte 2 is not, so "ab" remains.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  // The suffix comes on top of the limit, so a clipped text may be up to 15 bytes longer than
  // max_bytes.
  out += kClipSuffix;
  return out;
}

// The request of memory_cache::daemon_search, read here step by step so that
// an answer whose hits cannot be read is told apart from no answer at all.
MemorySearch daemon_memory_search() {
  return [](std::string_view query, std::size_t limit,
            const std::optional<std::string>& scope) -> Result<std::vector<memory::SearchResult>> {
    nlohmann::json payload = nlohmann::json::object();
    payload["query"] = std::string(query);
    payload["top_k"] = static_cast<std::uint64_t>(limit);
    // Left out entirely when absent, not sent as null.
    if (scope) payload["scope"] = *scope;
    auto data = memory_cache::socket_request(daemon_link::sock_client::daemon_socket_path().string(), "search",
                                             payload.dump());
    if (!data) return fail(std::move(data).error());
    auto value = util::parse_json(*data);
    if (!value) return fail(std::move(value).error());
    // This failure carries no recall code, so an answer without "results" is reported as the
    // daemon being unavailable.
    if (!value->is_object() || !value->contains("results")) return fail("missing results field");
    auto hits = config::json_record::read_value<std::vector<memory::SearchResult>>((*value)["results"]);
    // Rebuilds the error with the whole chain as its message, because the code must sit on the
    // outer error where recalled_memories looks for it.
    if (!hits) return fail(Error(hits.error().chain(), kUnusableRecallCode));
    return hits;
  };
}

Result<WorkerContext> build_worker_context(BoardDatabase& store, const Task& task, std::string_view workspace_path,
                                           std::string_view model, std::string_view guidance,
                                           const db::Database* memory_db) {
  return build_worker_context(store, task, workspace_path, model, guidance, memory_db, daemon_memory_search());
}

Result<WorkerContext> build_worker_context(BoardDatabase& store, const Task& task, std::string_view workspace_path,
                                           std::string_view model, std::string_view guidance,
                                           const db::Database* memory_db, const MemorySearch& search) {
  WorkerContext ctx;

  auto runs = store.list_runs(task.id);
  if (!runs) return fail(std::move(runs).error());
  for (const auto& run : *runs) {
    // Runs arrive highest attempt first, so stopping at ten keeps the newest ten: of twelve
    // attempts, 12 down to 3.
    if (ctx.prior_attempts.size() == kMaxPriorAttempts) break;
    ctx.prior_attempts.push_back(prior_attempt(run));
  }

  auto handoffs = parent_handoffs(store, task);
  if (!handoffs) return fail(std::move(handoffs).error());
  ctx.parent_handoffs = std::move(*handoffs);

  if (task.assignee) {
    // The task's own id is passed so that its runs stay out of the history; they are already
    // listed as prior attempts.
    auto done = store.recent_assignee_completions(*task.assignee, task.id, kMaxRoleHistory);
    if (!done) return fail(std::move(done).error());
    for (const auto& row : *done)
      ctx.role_history.push_back(RoleHistoryEntry{
          .task_id = row.id,
          .title = clip_text(row.title, kTitleBytes),
          .summary = clip_optional(row.summary, kRunTextBytes),
          .completed_at = optional_time_text(row.ended_at),
      });
  }

  auto comments = store.list_comments(task.id, kMaxComments);
  if (!comments) return fail(std::move(comments).error());
  for (const auto& comment : *comments) ctx.comments.push_back(context_comment(comment));

  // Runs after all store reads, so a store error ends the build before the daemon is asked. The
  // handle is only tested for null and never read.
  if (memory_db != nullptr) ctx.memory = recalled_memories(task, search);

  ctx.task = task_block(task);
  ctx.workspace_path = std::string(workspace_path);
  ctx.model = std::string(model);
  ctx.guidance = std::string(guidance);
  return ctx;
}

Json to_json(const ContextTask& task) {
  Json skills = Json::array();
  for (const auto& name : task.skills_loaded) skills.push_back(name);
  return Json{
      {"id", task.id},
      {"title", task.title},
      {"body", optional_json(task.body)},
      {"assignee", optional_json(task.assignee)},
      {"priority", task.priority},
      {"workspace", task.workspace},
      {"current_step_key", optional_json(task.current_step_key)},
      {"skills_loaded", std::move(skills)},
  };
}

Json to_json(const PriorAttempt& attempt) {
  return Json{
      {"attempt_no", attempt.attempt_no},
      {"outcome", optional_json(attempt.outcome)},
      {"summary", optional_json(attempt.summary)},
      {"error", optional_json(attempt.error)},
      {"ended_at", optional_json(attempt.ended_at)},
  };
}

// Embeds the metadata as a JSON value, with members in their stored order because Json is the
// ordered kind. handoff_of has already checked the text, but a record filled in elsewhere may hold
// anything, so text that does not parse becomes null.
Json to_json(const ParentHandoff& handoff) {
  Json metadata = nullptr;
  if (handoff.metadata) {
    metadata = Json::parse(*handoff.metadata, nullptr, false);
    if (metadata.is_discarded()) metadata = nullptr;
  }
  return Json{
      {"task_id", handoff.task_id},
      {"title", handoff.title},
      {"summary", optional_json(handoff.summary)},
      {"metadata", std::move(metadata)},
  };
}

Json to_json(const RoleHistoryEntry& entry) {
  return Json{
      {"task_id", entry.task_id},
      {"title", entry.title},
      {"summary", optional_json(entry.summary)},
      {"completed_at", optional_json(entry.completed_at)},
  };
}

Json to_json(const ContextComment& comment) {
  return Json{
      {"author_label", comment.author_label},
      {"body", comment.body},
      {"created_at", comment.created_at},
  };
}

Json to_json(const ContextMemory& chunk) {
  return Json{
      {"chunk_id", chunk.chunk_id},
      {"path", chunk.path},
      {"text", chunk.text},
      {"score", chunk.score},
      {"raw_vector_sim", optional_json(chunk.raw_vector_sim)},
      {"chunk_tag", optional_json(chunk.chunk_tag)},
      {"chunk_scope", optional_json(chunk.chunk_scope)},
      {"principal_id", optional_json(chunk.principal_id)},
      {"created_at", optional_json(chunk.created_at)},
  };
}

// The order of this list is the order of the printed keys, and the tests compare the output byte
// for byte.
Json to_json(const WorkerContext& context) {
  return Json{
      {"task", to_json(context.task)},
      {"prior_attempts", json_list(context.prior_attempts)},
      {"parent_handoffs", json_list(context.parent_handoffs)},
      {"role_history", json_list(context.role_history)},
      {"comments", json_list(context.comments)},
      {"memory", json_list(context.memory)},
      {"workspace_path", context.workspace_path},
      {"model", context.model},
      {"guidance", context.guidance},
  };
}

std::string text_rendering(const WorkerContext& context) {
  std::string out;
  // Ends every line itself, so the texts passed in carry no line break of their own.
  auto line = [&out](std::string text) {
    out += text;
    out += '\n';
  };
  line(fmt::format("worker_context for {} ({})", context.task.id, context.task.title));
  line(fmt::format("  assignee   = {}", or_dash(context.task.assignee)));
  line(fmt::format("  priority   = {}", context.task.priority));
  line(fmt::format("  workspace  = {}", context.workspace_path));
  line(fmt::format("  model      = {}", context.model));
  line(fmt::format("  prior_attempts   = {} row(s)", context.prior_attempts.size()));
  line(fmt::format("  parent_handoffs  = {} row(s)", context.parent_handoffs.size()));
  line(fmt::format("  role_history     = {} row(s)", context.role_history.size()));
  line(fmt::format("  comments         = {} row(s)", context.comments.size()));
  line(fmt::format("  memory chunks    = {} row(s)  ← §3.1 injection", context.memory.size()));
  if (context.memory.empty()) return out;
  line("");
  line("  Top memory chunks (ranked):");
  std::size_t number = 0;
  for (const auto& chunk : context.memory) {
    // The number is padded to two places so that [ 1] and [10] line up. An absent similarity
    // prints as 0.000, which looks the same as a real zero.
    line(fmt::format("    [{:>2}] score={:.3f}  raw={:.3f}  tag={}  scope={}  principal={}", ++number, chunk.score,
                     chunk.raw_vector_sim.value_or(0.0), or_dash(chunk.chunk_tag), or_dash(chunk.chunk_scope),
                     or_dash(chunk.principal_id)));
    line(fmt::format("         path: {}", chunk.path));
    // Counted in characters, not bytes: 100 two-byte letters take 200 bytes but fit in 160
    // characters and get no ellipsis.
    const bool longer = util::utf8_length(chunk.text) > kTextPreviewChars;
    line(fmt::format("         text: {}{}", util::first_chars(chunk.text, kTextPreviewChars), longer ? "…" : ""));
  }
  return out;
}

}  // namespace orv::board::context
