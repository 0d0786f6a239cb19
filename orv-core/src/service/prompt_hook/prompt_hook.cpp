// The prompt hook's pipeline; see prompt_hook.h.
//
// The handler runs on a thread of its own (the dispatcher's prompt run),
// so a record write or lookup that blocks costs this prompt at most the
// outer limit and never a shared thread. The searches and the history
// recall run on the blocking pool and are waited for with time limits.
#include "prompt_hook/prompt_hook.h"

#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agents/inbox.h"
#include "agents/outbox.h"
#include "config/memory_config.h"
#include "db/database.h"
#include "db/turn_events.h"
#include "history_recall/recall_history.h"
#include "history_recall/render_history.h"
#include "history_recall/search_history.h"
#include "inject_select/prompt_terms.h"
#include "memory/chunk_store.h"
#include "memory/embeddings.h"
#include "memory/keyword_verified.h"
#include "memory/search_json.h"
#include "memory_flush/prompt_buffer.h"
#include "project_map/project_map.h"
#include "prompt_hook/continuity_turn.h"
#include "prompt_hook/intent_step.h"
#include "prompt_hook/live_peers.h"
#include "prompt_hook/partial_banner.h"
#include "prompt_hook/prompt_records.h"
#include "prompt_hook/prompt_search_wait.h"
#include "prompt_hook/prompt_sections.h"
#include "prompt_hook/prompt_text.h"
#include "prompt_hook/query_expansion.h"
#include "prompt_hook/retrieval_helpers.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/system_reminders.h"
#include "util/text.h"

namespace orv::prompt_hook {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Turns one hook event into a reply by filling a single PromptHookContext: handle_prompt_hook
// creates it, run_prompt_hook parses the event, records the prompt, builds the query and appends
// each section to ctx.output, and reply_value reads what is there at the end. The order matters
// because later steps read earlier fields: the search needs the query, the PARTIAL notice needs
// the search's memories, and the skill suggestion and the records read the output composed so far.
// Waits are derived from ctx.start, so a slow early step shortens later ones. An exception leaves
// the context partly filled and still yields a reply.
void log_line(const std::string& line) {
  // The newline joins the text first so that the line goes out in one write call. The result is
  // dropped because a failed log write must not affect the reply.
  std::string out = line + "\n";
  (void)!::write(STDERR_FILENO, out.data(), out.size());
}

// Tests presence, not value: DEBUG=0 also turns the trace on.
bool debug_on() { return env::get("DEBUG").has_value(); }

void debug_line(const std::string& line) {
  if (debug_on()) log_line(line);
}

// A non-object, a missing key and a value of another type all give nullopt, so a numeric
// "hook_json" is treated like an absent one and callers need no type checks.
std::optional<std::string> string_at(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Folds "" into nullopt, so that fallbacks such as the turn id marker also apply when a field is
// present but empty.
std::optional<std::string> non_empty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

std::string optional_text(const std::optional<std::string>& s) {
  return s ? fmt::format("Some(\"{}\")", *s) : std::string("None");
}

// For log text: the items a and b come out as ["a", "b"].
std::string joined(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

// A value that a pool job delivers to a waiter that may have given up.
template <typename T>
struct Delivery {
  // Guards `value`, which the job writes from a pool thread while the waiter tests it.
  std::mutex mu;
  std::condition_variable ready;
  std::optional<T> value;
};

// Posts the job and waits up to `limit` for its value. A refused post returns nullopt at once; a
// job that throws sends no signal, so its caller waits out the full limit. Running out of time
// does not cancel the job, so the job must own whatever it uses.
template <typename T>
std::optional<T> run_with_limit(const HookHost& host, std::function<T()> job,
                                std::chrono::milliseconds limit) {
  // Shared by the waiter and the job because either may finish last; a box on this stack frame
  // would be gone when a late job delivers.
  auto box = std::make_shared<Delivery<T>>();
  auto posted = host.post([box, job = std::move(job)] {
    try {
      // Runs before the lock is taken. Holding the mutex during the work would keep wait_for from
      // returning at its limit.
      T v = job();
      std::lock_guard lock(box->mu);
      box->value = std::move(v);
      box->ready.notify_all();
    } catch (...) {
      // A failed job delivers nothing.
    }
  });
  if (!posted) return std::nullopt;
  std::unique_lock lock(box->mu);
  // The predicate covers a job that delivered before the wait began, as well as spurious wakeups.
  // The lock is held again on return, so moving the value out cannot race with the job.
  if (!box->ready.wait_for(lock, limit, [&] { return box->value.has_value(); }))
    return std::nullopt;
  return std::move(box->value);
}

// Steps 6 to 10: the prompt buffer, the agent inbox and the continuity turn.
void record_prompt(PromptHookContext& ctx, const HookHost& host) {
  const json& hook = *ctx.hook;
  auto text = memory_flush::hook_prompt_text(hook);
  debug_line(fmt::format("[continuity 1.5 trace] extract_prompt_from_hook returned: {}",
                         text ? "Some" : "None"));
  if (!text) return;
  std::string prompt = util::strip_system_reminders(*text);
  // An extraction prompt leaves before all three records, so it enters neither the buffer, the
  // inbox nor the continuity turn. ctx.cleaned also keeps the value it had.
  if (memory_flush::is_extraction_prompt(prompt)) {
    log_line(fmt::format(
        "[continuity 1.5 trace] dominated_by_system=true, skipping record_turn (prompt {} chars)",
        prompt.size()));
    debug_line(fmt::format("[daemon prompt] skipping system prompt ({} chars)", prompt.size()));
    return;
  }
  memory_flush::append_prompt_buffer(prompt, ctx.scope, ctx.project);
  agent::append_inbox(host.root, prompt);
  debug_line(fmt::format("[daemon prompt] buffered prompt ({} chars, scope={}, project={})",
                         prompt.size(), optional_text(ctx.scope), optional_text(ctx.project)));
  record_continuity_turn(host.root, host.core_db.get(), host.stores.resolver_cache,
                         host.stores.continuity_slo, prompt, hook);
  // Covers a hook whose text is not in `prompt`, for example one with only `content`. Without this
  // the search block, which requires a non-empty ctx.cleaned, would be skipped.
  if (ctx.cleaned.empty()) ctx.cleaned = prompt;
}

// Steps 15 to 17: search, gate and the memory sections.
void search_memories(PromptHookContext& ctx, const HookHost& host) {
  std::error_code ec;
  // The error_code overload does not throw when the working directory has been removed; the
  // project root then takes its place.
  fs::path folder = fs::current_path(ec);
  if (ec) folder = host.root;
  PromptSearchInput args;
  args.cwd = folder;
  args.prompt = ctx.query;
  args.reader = host.reader();
  args.writer = host.memory_db;
  args.scope = ctx.active_scope;
  args.project = ctx.search_project;
  args.handler_ms_at_spawn = ctx.elapsed();
  // Uses the stored reading instead of a second call to elapsed(), so the budget and
  // handler_ms_at_spawn describe the same instant.
  ctx.search_budget_ms = search_budget_ms(args.handler_ms_at_spawn);
  args.budget_ms = ctx.search_budget_ms;

  SearchWaitJobs jobs;
  args.handler_start = Clock::now();
  // Captures a copy of args, so every field must be set before this point; later changes would not
  // reach the job. The copy also frees the job from this function's locals.
  jobs.main = [args]() -> Result<SearchHits> {
    // The test delay sleeps inside the job, so it uses up the search wait and can bring on a
    // timeout.
    if (auto delay = prompt_search_test_delay(); delay.count() > 0)
      std::this_thread::sleep_for(delay);
    return prompt_search_task(args);
  };
  auto fallback_reader = host.reader();
  jobs.fallback = [fallback_reader, query = ctx.query, project = ctx.search_project] {
    // No reader means an empty result, not a failure.
    if (!fallback_reader) return SearchHits{};
    return memory::search::keyword_verified_search(*fallback_reader, query, 5, project);
  };
  SearchWaitOutcome waited = wait_for_search(
      jobs, ctx.search_budget_ms, [&host](std::function<void()> job) { return host.post(std::move(job)); });
  // Set before the early return, so the caller can write the PARTIAL notice even when no hits came
  // back.
  ctx.partial_reason = waited.partial_reason;
  if (!waited.hits) return;
  const SearchHits& hits = *waited.hits;

  // Counts the cleaned prompt, not ctx.query, whose added context could push a short prompt past
  // the five-word limit below.
  const std::size_t words = inject_select::word_count(ctx.cleaned);
  // Kept in a named local because the string_view passed to cosine_floor points into it.
  const auto floor_setting = env::get("ORV_MEMORY_COSINE_FLOOR");
  const double floor =
      cosine_floor(floor_setting ? std::optional<std::string_view>(*floor_setting) : std::nullopt,
                   memory::embeddings::active_model_id());
  GateResult gate = confidence_gate(hits, words, floor);
  ctx.memories = drop_near_duplicates(std::move(gate.kept));
  debug_line(fmt::format(
      "[hook-prompt] word_count={} raw_results={} kept_after_threshold={} threshold={:.3f} "
      "top_score={:.4f} top_cosine={:.4f} cosine_floor={:.3f} low_confidence={}",
      words, hits.size(), ctx.memories.size(), gate.threshold, gate.top_score, gate.top_cosine,
      gate.floor, gate.low_confidence));

  auto reader = host.reader();
  // Kept memories give the full section; hits that all failed the gate with low confidence give
  // recent memories or the notice; a search with no hits at all adds no text here.
  if (!ctx.memories.empty()) {
    std::vector<std::string> ids;
    for (const auto& m : ctx.memories) ids.push_back(m.chunk_id);
    // Remembers these ids so that a later short prompt with weak matches can fall back on them.
    try_record_recall(host.stores.recent_recall, ids);
    MemorySectionInput input;
    input.surfaces = continuity_surfaces(ctx.memories);
    // Without a reader the section is still written, just with no superseded marks or references.
    if (reader) {
      if (any_superseded(ctx.memories))
        input.superseded = memory::age_label::superseded_since(*reader, ids);
      if (auto refs = load_chunk_refs(*reader, ids))
        for (auto& r : *refs) input.refs.push_back({r.kind, r.raw, r.target});
    }
    ctx.output += memory_section(ctx.memories, input, ctx.fence_rules_written);
  } else if (gate.low_confidence && !hits.empty()) {
    bool shown = false;
    // "tea notes" (2 words) may use the fallback; a prompt of six words goes straight to the
    // notice. Rows shown this way do not enter ctx.memories, so the reply's `results` stays empty.
    if (words <= 5) {
      auto ids = try_recent_recall_ids(host.stores.recent_recall);
      if (ids && !ids->empty() && reader) {
        auto rows = fetch_recent_chunks(*reader, *ids);
        if (!rows.empty()) {
          debug_line(fmt::format(
              "[hook-prompt] V2-D recency fallback: {} memories from recent prompts (short "
              "query, {}w)",
              rows.size(), words));
          std::vector<RecencyRow> section;
          for (auto& r : rows) section.push_back({r.path, r.text, r.age_label});
          ctx.output += recency_section(section);
          shown = true;
        }
      }
    }
    // Reached for longer prompts and also when the ids, the reader or the rows are lacking, so a
    // low-confidence result is never silent.
    if (!shown) ctx.output += low_confidence_notice();
  }
}

// Steps 18 and 19.
void recall_history(PromptHookContext& ctx, const HookHost& host) {
  // Only "0", with surrounding blanks allowed, switches the recall off; unset or any other value
  // leaves it on.
  if (auto s = env::get("ORV_HISTORY_RECALL"); s && util::trim(*s) == "0") return;
  if (!history_recall::is_history_question(ctx.cleaned)) return;
  // The guest tests run before anything is posted, so a guest's turn never starts a history
  // search. The marker is looked for in the prompt as received, not in ctx.cleaned.
  const auto prompt = string_at(*ctx.hook, "prompt");
  if (prompt && is_guest_turn(*prompt)) return;
  if (ctx.turn_id && host.core_db &&
      host.core_db->turn_redacted_for_guest(*ctx.turn_id) != db::GuestTurn::kNo)
    return;
  const auto wait =
      history_wait_ms(ctx.elapsed(), history_recall::question_names_period(ctx.cleaned));
  // The job gets copies of the root and question and shares ownership of the databases, since it
  // may still be running after the wait ends. A timeout just leaves the history out; unlike the
  // memory search it sets no partial_reason.
  auto hits = run_with_limit<std::vector<history_recall::HistoryLine>>(
      host,
      [root = host.root, question = ctx.cleaned, reader = host.reader(), core = host.core_db] {
        return history_recall_task(root, question, reader, core);
      },
      std::chrono::milliseconds(wait));
  if (hits) ctx.output += history_recall::render_history(*hits);
}

// Step 24's guest test: the marker, else the turn log (a log that cannot
// tell counts as a guest's).
bool guest_turn(const PromptHookContext& ctx, const HookHost& host) {
  if (auto prompt = string_at(*ctx.hook, "prompt"); prompt && is_guest_turn(*prompt)) return true;
  // With no marker and nothing to look up, the turn counts as not a guest's.
  if (!ctx.turn_id || !host.core_db) return false;
  return host.core_db->turn_redacted_for_guest(*ctx.turn_id) != db::GuestTurn::kNo;
}

// Works on a context filled to any point: unset optionals become JSON null, so the reply has the
// same keys after an early exit. `query` is the expanded search text, not the user's wording.
json reply_value(const PromptHookContext& ctx) {
  json results = memory::json_value(std::span<const memory::SearchResult>(ctx.memories));
  json debug = {{"query", ctx.query},
                {"active_scope", ctx.active_scope ? json(*ctx.active_scope) : json(nullptr)},
                {"results", std::move(results)}};
  return json{
      {"ok", true},
      {"data",
       {{"additional_context", ctx.output},
        {"memory_recall_debug", std::move(debug)},
        {"recall_degraded", ctx.partial_reason ? json(*ctx.partial_reason) : json(nullptr)}}}};
}

}  // namespace

// The comparison comes first because the values are unsigned: 2500 - 2600 would wrap to a huge
// wait.
std::uint64_t remaining_ms(std::uint64_t elapsed) {
  return elapsed >= kHandlerBudgetMs ? 0 : kHandlerBudgetMs - elapsed;
}

// 500 ms elapsed leaves 2000, cut to 1800; 1000 leaves 1500, used as is; 2450 leaves 50, raised to
// 200. The lower bound wins, so a late search can run past the handler budget.
std::uint64_t search_budget_ms(std::uint64_t elapsed) {
  return std::min<std::uint64_t>(1800, std::max<std::uint64_t>(200, remaining_ms(elapsed)));
}

// At 1500 ms elapsed, 1000 remain: a question naming a period waits 900, another one 400. At 2450
// only 50 remain, and both wait 100.
std::uint64_t history_wait_ms(std::uint64_t elapsed, bool names_period) {
  return std::max<std::uint64_t>(
      100, std::min<std::uint64_t>(remaining_ms(elapsed), names_period ? 900 : 400));
}

// The early return keeps a negative difference from becoming a huge unsigned number.
std::uint64_t elapsed_ms(Clock::time_point start, Clock::time_point now) {
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// Reads the clock on each call, so store the result where two uses must agree.
std::uint64_t PromptHookContext::elapsed() const { return elapsed_ms(start, Clock::now()); }

namespace {

// Steps 1 to 24 into `ctx`.
void run_prompt_hook(PromptHookContext& ctx, const json& request, const HookHost& host) {
  // Intake.
  std::string hook_text = "{}";
  std::optional<std::string> payload_turn;
  if (request.is_object()) {
    if (auto p = request.find("payload"); p != request.end() && p->is_object()) {
      if (auto t = string_at(*p, "hook_json")) hook_text = std::move(*t);
      payload_turn = non_empty(string_at(*p, "turn_id"));
    }
  }
  // A missing hook_json was left as "{}" and gives an empty object, while unparsable text gives
  // null. string_at returns nullopt for both, so the steps below need no special case.
  auto parsed = util::parse_json(hook_text);
  ctx.hook = std::make_shared<const json>(parsed ? std::move(*parsed) : json(nullptr));
  const json& hook = *ctx.hook;
  const auto prompt = string_at(hook, "prompt");

  // The payload's id wins. An empty one was already turned into nullopt, so the marker in the
  // prompt is tried next.
  ctx.turn_id = payload_turn;
  if (!ctx.turn_id && prompt) ctx.turn_id = turn_id_from_marker(*prompt);
  if (ctx.turn_id) log_line(fmt::format("[hook-prompt] turn={}", *ctx.turn_id));

  // The comparison is exact: "web" means no scope, but "Web" is kept as one.
  if (auto s = string_at(hook, "scope"); s && !s->empty() && *s != "web") ctx.scope = s;

  const auto cwd = string_at(hook, "cwd");
  ctx.project = non_empty(string_at(hook, "project"));
  // The cwd is looked up only when the hook names no project. ide_project keeps the match so its
  // name and root can extend the query later.
  if (!ctx.project && cwd) {
    if (auto found = project_map::project_id_for_path(host.root, *cwd)) {
      ctx.ide_project = IdeProject{found->id, found->root_path, found->name};
      ctx.project = found->id;
      debug_line(fmt::format("[hook-prompt] IDE cwd mapped to project {} ({}, root {})", found->id,
                             optional_text(found->name), found->root_path));
    }
  }

  if (prompt) {
    ctx.cleaned = clean_prompt_query(*prompt);
    const auto before = inject_select::word_count(*prompt);
    const auto after = inject_select::word_count(ctx.cleaned);
    if (before != after)
      log_line(fmt::format(
          "[hook-prompt] query cleaned: {}w -> {}w (stripped injected context / capped)", before,
          after));
  }

  // Prompt records.
  record_prompt(ctx, host);

  // Query.
  ctx.recent_files = recent_file_names(hook);
  if (!ctx.recent_files.empty())
    debug_line(fmt::format("[hook-prompt] file-context boost: {}", joined(ctx.recent_files)));
  const auto transcript = string_at(hook, "transcript_path");
  // Needs recent_files from above; the result goes to the agent session here and to the live peers
  // section near the end.
  ctx.touched_files = hook_touched_files(hook, ctx.recent_files);
  record_agent_session(host, hook, ctx.touched_files);

  ctx.topic = strip_recall_phrasing(ctx.cleaned);
  ctx.query = expand_query_with_conversation(ctx.cleaned, ctx.topic, hook, ctx.recent_files);

  // An unset variable differs from "0", so the boost is on by default. The value is not trimmed or
  // interpreted: "00" and "false" leave it on.
  if (env::get("ORV_MEMORY_PROJECT_QUERY_CTX") != std::optional<std::string>("0")) {
    // The hook's own fields come first, and the mapped project fills each gap separately, so the
    // name may come from one and the root from the other.
    auto name = non_empty(string_at(hook, "project_name"));
    if (!name && ctx.ide_project) name = ctx.ide_project->name;
    auto root = non_empty(string_at(hook, "project_root"));
    if (!root && ctx.ide_project) root = ctx.ide_project->root;
    if ((name && !name->empty()) || (root && !root->empty())) {
      // trim touches only the ends: with a root but no name, two spaces remain between the query
      // and the root. ctx.cleaned is untouched, so word counts and question tests still see the
      // prompt alone.
      ctx.query = std::string(
          util::trim(fmt::format("{} {} {}", ctx.query, name.value_or(""), root.value_or(""))));
      debug_line(fmt::format("[hook-prompt] project-context boost: name={} root={}",
                             name.value_or(""), root.value_or("")));
    }
  }

  ctx.active_scope = ctx.scope;
  ctx.search_project = ctx.project;

  // Without prompt text the search, history, outbox and intent steps are skipped, but the
  // finishing steps below still run.
  if (!ctx.cleaned.empty()) {
    search_memories(ctx, host);
    // Must follow the search directly, because the notice speaks of "the memories above".
    if (ctx.partial_reason)
      ctx.output += partial_recall_banner(*ctx.partial_reason, !ctx.memories.empty());

    recall_history(ctx, host);

    // 120 seconds applies when there is no configuration or it has no agent part.
    const std::uint64_t ttl = host.memory_config && host.memory_config->agent
                                  ? host.memory_config->agent->insight_ttl_secs
                                  : 120;
    if (auto outbox = agent::read_outbox(host.root, ttl))
      ctx.output += agent_section(*outbox, ctx.fence_rules_written);

    IntentStepInput intent;
    intent.cleaned = ctx.cleaned;
    // Only a boolean true counts; the string "true" does not. The order is needed: operator[] on a
    // const object is undefined for a missing key, and get<bool> throws on another type.
    const bool hook_guest = hook.is_object() && hook.contains("guest") &&
                            hook["guest"].is_boolean() && hook["guest"].get<bool>();
    intent.guest = hook_guest || (prompt && is_guest_turn(*prompt));
    intent.not_user_input = is_not_user_input(ctx.cleaned);
    intent.scope = ctx.scope.value_or("");
    intent.source = string_at(hook, "source").value_or("claude-code");
    intent.root = host.root;
    intent.core_db = host.core_db;
    intent.cache = host.stores.intent_results;
    // The handler's start, not the present moment, so the intent step's budget includes the time
    // already spent.
    intent.start = ctx.start;
    intent.budget = std::chrono::milliseconds(kHandlerBudgetMs);
    intent.post = [&host](std::function<void()> job) { return host.post(std::move(job)); };
    ctx.output += run_intent_step(intent, production_intent_seams(host.ensure_worker));
  }

  // Finish.
  ctx.output += take_ambient_lens(host.stores.pending_lens, ctx.fence_rules_written);
  // Receives the output so far, so it has to come after the other sections. Its size is kept
  // separately because the text is then merged into the output.
  const std::string skill = skill_suggestion(ctx.cleaned, ctx.output, host.core_db.get());
  ctx.skill_chars = skill.size();
  ctx.output += skill;

  if (transcript) {
    std::string peers = live_peers_section(host, *transcript, ctx.touched_files, cwd.value_or(""));
    // Peers go in front of everything, and only after the skill suggestion has read the output.
    if (!peers.empty()) ctx.output = peers + ctx.output;
  }

  PromptRecordInput records;
  records.turn_id = ctx.turn_id;
  records.prompt = prompt;
  // Copied after the last change to the output, so the record matches the reply.
  records.output = ctx.output;
  records.skill_chars = ctx.skill_chars;
  // Lists the memories that passed the gate; rows from the recency fallback are not among them.
  for (const auto& m : ctx.memories) records.memory_ids.push_back(m.chunk_id);
  records.ms = static_cast<std::int64_t>(ctx.elapsed());
  records.guest = host.core_db ? guest_turn(ctx, host) : false;
  write_prompt_records(host, records);
}

}  // namespace

// The context lives outside the try block, so text composed before an exception survives. If the
// history recall throws, for example, the memory section is still returned, while the steps after
// it, records included, are skipped.
json handle_prompt_hook(const json& request, const HookHost& host) {
  PromptHookContext ctx;
  ctx.start = Clock::now();
  ctx.hook = std::make_shared<const json>(nullptr);
  try {
    run_prompt_hook(ctx, request, host);
  } catch (...) {
    // The hook never fails: what was composed so far is the reply.
  }
  return reply_value(ctx);
}

// A rejected gateway path leaves `gateway` empty and the search goes on with the other sources.
// The databases arrive as shared pointers by value, which keeps them alive, and core.get() valid,
// even when the caller has stopped waiting.
std::vector<history_recall::HistoryLine> history_recall_task(const fs::path& root,
                                                             const std::string& question,
                                                             std::shared_ptr<db::Database> reader,
                                                             std::shared_ptr<db::Database> core) {
  std::optional<fs::path> gateway;
  if (auto path = gateway_db_path_checked(root)) gateway = std::move(*path);
  return history_recall::search_history(gateway, core.get(), std::move(reader), question);
}

}  // namespace orv::prompt_hook
