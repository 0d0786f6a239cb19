// BrainLoader::process_query: the fixed order of one sentence from its
// prefixes to the chosen tool calls; the completion composes the answer.
#include "brain_loader/query_entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "brain/presence.h"
#include "brain_loader/directive_chain.h"
#include "brain_loader/intent_select.h"
#include "brain_loader/parallel.h"
#include "brain_loader/query_completion.h"
#include "brain_loader/readers.h"
#include "brain_loader/shadow_route.h"
#include "build_identity/build_identity.h"
#include "channel/utf8.h"
#include "conversations/recorder.h"
#include "db/database.h"
#include "memory_cache/search_with_cache.h"
#include "project/output.h"
#include "util/env.h"
#include "util/text.h"
#include "workspace_loader/workspace_loader.h"

namespace orv::brain_loader {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::steady_clock;
using IntentAnswer = BrainLoader::IntentAnswer;

// The trailing blank is part of the prefix, so "/skill" alone or "/skills" does not match and is
// routed as an ordinary sentence.
constexpr std::string_view kSkillPrefix = "/skill ";
constexpr std::string_view kNoSkillsPrefix = "[NO_SKILLS] ";
constexpr std::string_view kSkillUsage = "Usage: /skill <name> [context]";
// The workspace block's share of the sentence's context.
constexpr std::size_t kWorkspaceFileLimit = 20'000;
constexpr std::size_t kWorkspaceTotalLimit = 24'000;
constexpr std::size_t kMemoryLimit = 5;
// A fallback weaker than this is no better than failing.
constexpr float kFallbackFloor = 0.3f;

// Writes one line to standard error and adds the newline itself, so callers pass the text without
// one.
void say(std::string_view line) { project::print_error_text(fmt::format("{}\n", line)); }

// Whole milliseconds since `since`, cut rather than rounded: 12.9 ms gives 12. The check for a
// negative count keeps the cast to unsigned from turning it into a huge number.
std::uint64_t elapsed_ms(steady_clock::time_point since) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string error_text(const Error& error) { return error.chain(); }

// The one sentence of a query, with what every stage of it shares.
class QueryRunner {
 public:
  // Keeps references only, so the loader, the options and the matchers must outlive the runner.
  // One runner serves one query: run_chosen moves its results out.
  QueryRunner(BrainLoader& loader, const BrainLoader::QueryOptions& options,
              const QueryMatchers& matchers)
      : loader_(loader), options_(options), matchers_(matchers) {}

  // The order of the stages matters here. The skill form is answered before a session exists, the
  // context is built before any routed tool runs, and each way out after the session start either
  // closes the session or hands its id to the completion.
  Result<IntentAnswer> run(std::string_view whole_query) {
    started_ = steady_clock::now();
    // Stored for every query, true or false, so that one query's setting does not linger into the
    // next. It must come before the keyword matcher runs, because the loader's own matcher reads
    // it.
    loader_.caller_injected_memories = options_.skip_memory_prefetch;

    // A skill that loads without a usable text gives no answer here, and the sentence then goes on
    // with its "/skill " still in front.
    if (whole_query.starts_with(kSkillPrefix))
      if (auto answered = explicit_skill(whole_query)) return *std::move(answered);

    std::string_view query = whole_query;
    if (query.starts_with(kNoSkillsPrefix)) {
      query.remove_prefix(kNoSkillsPrefix.size());
      skills_suppressed_ = true;
    }
    // An owned copy without the prefix. Routing, memory search, tool calls and completion use this
    // text, so none of them sees "[NO_SKILLS] ".
    query_ = std::string(query);

    // Without a recorder the query runs with no session id. With one, a failed start ends the
    // query before any routed tool is called.
    if (auto* recorder = loader_.conversation_recorder()) {
      auto started = recorder->start_session();
      if (!started) return std::unexpected(std::move(started.error()));
      session_id_ = *std::move(started);
    }
    if (debug_enabled()) {
      debug_note(fmt::format("🎯 **ORCHESTRATED EXECUTION** (v{}){}",
                             build_identity::current().version,
                             skills_suppressed_ ? " [skills suppressed]" : ""));
      debug_note(fmt::format("Query: {}", query_));
    }

    build_context();

    // An error here means that routing has no candidates to work on. The query's own session is
    // closed first, then the intent stage gets the sentence and produces the answer.
    auto found = matchers_.keyword(query_);
    if (!found) {
      shadow({});
      close_session();
      return loader_.process_intent(query_, options_.clean);
    }
    intents_ = *std::move(found);
    // Erasing only shrinks the list, so the unsigned subtraction cannot wrap: three intents with
    // one skill among them leave two, and removed is 1.
    if (skills_suppressed_) {
      const auto before = intents_.size();
      std::erase_if(intents_, [](const IntentMatch& m) { return m.tool_name == "qc_load_skill"; });
      if (const auto removed = before - intents_.size(); removed > 0)
        debug_note(fmt::format("[P19] Suppressed {} skill intent(s) from long query", removed));
    }
    BrainLoader::filter_help_skill(intents_);
    shadow(intents_);

    // Reached when the filters removed everything, and also when the keyword source returned an
    // empty list. The answer is an empty success, and neither the semantic pass nor the intent
    // stage is asked.
    if (intents_.empty()) {
      close_session();
      debug_note("[P19] All intents were skills — returning no-match for conversational handling");
      return IntentAnswer{};
    }

    say(routing_line());

    // The selection is kept apart from intents_, which stays whole because run_single looks for
    // its fallback there.
    auto selected = select_routed_intents(intents_, true);
    if (!selected.confident()) return semantic_pass();
    debug_note(fmt::format("🎯 [Routing] Confident: {} match(es)", selected.matches.size()));
    return run_chosen(std::move(selected.matches));
  }

 private:
  // "/skill <name> [context]": the skill's own answer, the intent stage on
  // the name's words when it cannot be loaded, or none to route the whole
  // sentence as usual.
  std::optional<Result<IntentAnswer>> explicit_skill(std::string_view whole_query) {
    // "/skill deploy-app  now please" trims to "deploy-app  now please". The first blank is at 10,
    // so the name is "deploy-app" and the context " now please", which keeps the second blank.
    // With no blank, the name also serves as the context.
    const std::string_view rest = util::trim(whole_query.substr(kSkillPrefix.size()));
    if (rest.empty()) return IntentAnswer{std::string(kSkillUsage), {}};
    const auto blank = rest.find(' ');
    const std::string name(rest.substr(0, blank));
    const std::string context(blank == std::string_view::npos ? rest : rest.substr(blank + 1));
    debug_note(fmt::format("[P19] Explicit skill invocation: {} (context: {})", name,
                           channel::first_scalars_view(context, 80)));

    auto loaded = loader_.call_tool("orv-core", "qc_load_skill",
                                    json{{"skill_name", name}, {"topic", context}});
    // The type is tested before get_ref, which needs a string value. An empty text or any other
    // kind of value counts as no answer and sends the whole sentence to routing.
    if (loaded) {
      if (loaded->is_string() && !loaded->get_ref<const std::string&>().empty())
        return IntentAnswer{loaded->get<std::string>(), {}};
      return std::nullopt;
    }
    debug_note(fmt::format("[P19] Direct skill load failed: {}, trying keyword match",
                           error_text(loaded.error())));
    // "deploy-app" becomes "deploy app", so that it can match keywords written as words. The
    // context takes no part in this lookup.
    std::string keywords = name;
    std::replace(keywords.begin(), keywords.end(), '-', ' ');
    return loader_.process_intent(keywords, options_.clean);
  }

  // Presence, workspace block and memories; none of them can fail the
  // query.
  void build_context() {
    // Written through the pointer that run_ holds, so the later stages see these fields without
    // being passed them.
    auto& context = *run_.context;
    context.session_id = session_id_;
    // The error_code form reports an unreadable working directory instead of throwing. The path is
    // then emptied and the query goes on.
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) cwd.clear();
    if (auto presence = brain::Presence::detect(cwd)) context.presence = *std::move(presence);
    if (auto block = workspace_loader::render_context(
            {workspace_loader::workspace_dir(), kWorkspaceFileLimit, kWorkspaceTotalLimit}))
      context.workspace_bootstrap = *std::move(block);

    if (options_.skip_memory_prefetch) {
      say("[brain-diag] mem_prefetch skipped (caller already injected)");
      return;
    }
    // With no separate memory database the search reads the main one, after a warning.
    db::Database* reader = loader_.memory_db().get();
    if (!reader) {
      BrainLoader::warn_memory_db_fallback(*loader_.db());
      reader = loader_.db().get();
    }
    const auto prefetch_start = steady_clock::now();
    // The search needs the sentence's presence; a folder that could not be
    // read has none, and then nothing is recalled.
    Result<std::vector<memory::SearchResult>> hits = std::vector<memory::SearchResult>{};
    if (context.presence)
      hits = memory_cache::search_with_cache(*reader, nullptr, *context.presence, query_,
                                             kMemoryLimit, options_.memory_active_scope,
                                             options_.memory_active_project);
    // Written even when there was no presence and so no search; the time is then close to zero.
    say(fmt::format("[brain-diag] mem_prefetch_ms={} skip=false", elapsed_ms(prefetch_start)));
    // A failed search leaves the memories as they were, and its error is dropped.
    if (hits) context.memories = *std::move(hits);
  }

  // Runs once for each query that reaches routing: with no matches after a keyword error,
  // otherwise with the filtered candidates. The setting is read again on each call.
  void shadow(const std::vector<IntentMatch>& matches) {
    if (router_v2_shadow_enabled()) shadow_route(*loader_.db(), query_, matches);
  }

  // For the ways out that skip complete_query. It does nothing without a recorder or a session,
  // and a failure to end the session does not change the answer.
  void close_session() {
    if (auto* recorder = loader_.conversation_recorder(); recorder && session_id_)
      (void)recorder->end_session(*session_id_);
  }

  // One candidate gives, for example, candidates=1 scores=[monitor::get_cpu=0.80]. The candidates
  // are those left after the skill filters, not the later selection.
  std::string routing_line() const {
    std::string scores;
    for (const auto& m : intents_) {
      if (!scores.empty()) scores += ", ";
      scores += fmt::format("{}::{}={:.2f}", m.server_name, m.tool_name, m.confidence);
    }
    return fmt::format("[Routing] query=\"{}\" candidates={} scores=[{}]", query_, intents_.size(),
                       scores);
  }

  // The second chance when the keyword candidates were not convincing. An error, an empty list and
  // a weak selection all end the same way: the session is closed and the intent stage answers.
  Result<IntentAnswer> semantic_pass() {
    auto candidates = matchers_.semantic(query_);
    if (!candidates || candidates->empty()) {
      close_session();
      return loader_.process_intent(query_, options_.clean);
    }
    auto selected = select_routed_intents(*candidates, false);
    if (!selected.confident()) {
      close_session();
      return loader_.process_intent(query_, options_.clean);
    }
    // A reference into selected.matches, so it must not be used after the move below.
    const IntentMatch& first = selected.matches.front();
    debug_note(fmt::format("🧠 [Embedding] Semantic match: {}::{} (conf: {:.2f})",
                           first.server_name, first.tool_name, first.confidence));
    return run_chosen(std::move(selected.matches));
  }

  // Both routing passes end here. Recall is skipped only if every chosen intent is a recall route;
  // a recall route chosen together with monitor::get_cpu still runs.
  Result<IntentAnswer> run_chosen(std::vector<IntentMatch> chosen) {
    if (options_.skip_memory_prefetch && all_recall_routes(chosen)) {
      say("[BrainLoader] recall route suppressed — caller already injected memories (skipping "
          "orv-recall "
          "round-trip)");
      close_session();
      return IntentAnswer{};
    }
    if (chosen.size() == 1)
      run_single(chosen.front());
    else
      run_phases(std::move(chosen));

    // Outputs, executions and the last error are moved out of run_, while the context pointer is
    // shared. A run in which each tool failed comes here too, so failure is reported through
    // last_error.
    QueryCompletion completion;
    completion.outputs = std::move(run_.outputs);
    completion.executions = std::move(run_.executions);
    completion.context = run_.context;
    completion.last_error = std::move(run_.last_error);
    completion.query = query_;
    completion.clean = options_.clean;
    completion.session_id = session_id_;
    completion.started = started_;
    return complete_query(loader_, std::move(completion));
  }

  // Passes the live context, so a fallback sees the same one as the primary. The phases use
  // snapshots instead.
  Result<IntentOutcome> run_intent(const IntentMatch& intent) {
    return loader_.run_intent(intent.tool_parameters, intent.server_name, intent.tool_name, query_,
                              run_.context, options_.clean);
  }

  void run_single(const IntentMatch& intent) {
    debug_note(fmt::format("🎯 [Orchestration] Executing single intent {}::{} (conf: {:.2f})",
                           intent.server_name, intent.tool_name, intent.confidence));
    auto primary = run_intent(intent);
    if (primary) {
      if (auto directive = record_outcome(run_, *std::move(primary), options_.clean))
        run_directive_chain(loader_, *std::move(directive), query_, options_.clean, run_);
      return;
    }
    const std::string e1 = error_text(primary.error());
    // Takes the first match, and the candidates come best first. With tool_error failing at 0.90,
    // a second tool_error entry at 0.35 on the same server is skipped and get_cpu at 0.40 runs.
    // After a semantic pass the search still covers the keyword candidates in intents_.
    const auto fallback = std::find_if(intents_.begin(), intents_.end(), [&](const IntentMatch& m) {
      return (m.server_name != intent.server_name || m.tool_name != intent.tool_name) &&
             m.confidence >= kFallbackFloor;
    });
    if (fallback == intents_.end()) {
      run_.last_error = e1;
      return;
    }
    say(fmt::format("[Routing] Primary {}::{} failed ({}), trying fallback {}::{} (conf: {:.2f})",
                    intent.server_name, intent.tool_name, e1, fallback->server_name,
                    fallback->tool_name, fallback->confidence));
    auto second = run_intent(*fallback);
    if (second) {
      // A fallback's directive is not followed: the chain belongs to the
      // intent routing chose.
      (void)record_outcome(run_, *std::move(second), options_.clean);
      return;
    }
    run_.last_error = fmt::format("Primary: {}; Fallback: {}", e1, error_text(second.error()));
  }

  void run_phases(std::vector<IntentMatch> chosen) {
    // The map runs the phases in ascending number whatever the order of `chosen`, and gaps between
    // numbers do no harm. Within a phase the order of selection is kept.
    std::map<std::int32_t, std::vector<IntentMatch>> phases;
    // Only the elements are moved from; the vector keeps its length, so chosen.size() is still
    // right in the notes below.
    for (auto& intent : chosen) phases[intent.execution_phase].push_back(std::move(intent));
    if (phases.size() == 1)
      debug_note(fmt::format("🚀 [Orchestration] Firing {} intents in parallel (single phase)",
                             chosen.size()));
    else
      debug_note(fmt::format("🚀 [Orchestration] Firing {} intents across {} phases", chosen.size(),
                             phases.size()));

    for (auto& [phase, intents] : phases) {
      debug_note(fmt::format("⏱️ [Phase {}] Executing {} intent(s)", phase, intents.size()));
      // A frozen copy for each phase: its branches run on threads of their own while run_.context
      // is changed only here. A later phase's copy already holds the execution path of the earlier
      // ones.
      const ExecutionContextPtr snapshot = std::make_shared<const ExecutionContext>(*run_.context);
      std::vector<CallInput> inputs;
      inputs.reserve(intents.size());
      for (const auto& intent : intents) {
        CallInput input;
        input.server_name = intent.server_name;
        input.tool_name = intent.tool_name;
        input.query = query_;
        input.stored_arguments = intent.tool_parameters;
        input.db = loader_.db();
        input.engine = loader_.parameter_engine();
        input.context = snapshot;
        input.json_mode = options_.clean;
        input.project_root = loader_.project_root();
        input.pool = loader_.connection_pool();
        inputs.push_back(std::move(input));
      }
      // The results are gathered on the caller's thread, so run_ needs no lock. A failed branch
      // does not stop the loop or the phases after it.
      for (auto& branch : run_parallel_branches(run_orchestration(std::move(inputs)))) {
        ToolExecution record;
        std::string text;
        if (branch.outcome) {
          record = std::move(branch.outcome->first);
          text = std::move(branch.outcome->second);
        } else {
          // A failure gets a record and a text of its own, so each branch adds exactly one
          // execution and one output and the two lists stay in step.
          const std::string failure = error_text(branch.outcome.error());
          record.server_name = branch.server_name;
          record.tool_name = branch.tool_name;
          record.parameters = json::object();
          record.result = json{{"error", failure}};
          record.execution_time_ms = 0;
          record.success = false;
          record.error_message = failure;
          text = "❌ Error: " + failure;
        }
        run_.context->execution_path.push_back(branch.server_name + "::" + branch.tool_name);
        run_.executions.push_back(std::move(record));
        run_.outputs.push_back(std::move(text));
      }
    }
  }

  BrainLoader& loader_;
  const BrainLoader::QueryOptions& options_;
  const QueryMatchers& matchers_;
  steady_clock::time_point started_;
  bool skills_suppressed_ = false;
  std::string query_;
  // None when the loader has no recorder.
  std::optional<std::string> session_id_;
  // The keyword candidates after filtering, kept whole after the selection as the source of
  // fallbacks.
  std::vector<IntentMatch> intents_;
  QueryRun run_;
};

}  // namespace

bool all_recall_routes(const std::vector<IntentMatch>& matches) {
  // std::all_of is true for an empty range, which would make an empty list count as recall.
  if (matches.empty()) return false;
  return std::all_of(matches.begin(), matches.end(), [](const IntentMatch& m) {
    if (m.server_name == "orv-llm-router")
      return m.tool_name == "complete" || m.tool_name == "chat";
    if (m.server_name == "orv-recall") return m.tool_name == "search_memory";
    return false;
  });
}

bool router_v2_shadow_enabled(std::optional<std::string_view> value) {
  if (!value) return true;
  return *value != "0" && *value != "no" && *value != "off" && *value != "false";
}

bool router_v2_shadow_enabled() {
  const auto value = env::get("ORV_ROUTER_V2_SHADOW");
  // The view points into `value`, which lives until the call returns.
  return router_v2_shadow_enabled(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

// Both functions hold the loader by reference, so it must outlive them. The flag is loaded when
// the keyword function is called, not here: process_query builds the matchers before run() stores
// the flag for this query.
QueryMatchers loader_matchers(BrainLoader& loader) {
  return QueryMatchers{
      [&loader](std::string_view query) {
        return loader.handle_intent_command(query, loader.caller_injected_memories.load());
      },
      [&loader](std::string_view query) { return loader.semantic_intent_candidates(query); },
  };
}

Result<BrainLoader::IntentAnswer> process_query_with(BrainLoader& loader, std::string_view query,
                                                     const BrainLoader::QueryOptions& options,
                                                     const QueryMatchers& matchers) {
  return QueryRunner(loader, options, matchers).run(query);
}

Result<BrainLoader::IntentAnswer> BrainLoader::process_query(std::string_view query,
                                                             const QueryOptions& options) {
  // The temporary matchers live until the whole call has returned, which is long enough for the
  // reference the runner keeps.
  return process_query_with(*this, query, options, loader_matchers(*this));
}

}  // namespace orv::brain_loader
