// The matched intents of a sentence run phase by phase, and their outcomes
// turned into the answer, the conversation record and the next steps.
#include "brain_loader/intent_execution.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "brain_loader/parallel.h"
#include "brain_loader/readers.h"
#include "brain_loader/tool_intelligence.h"
#include "conversations/recorder.h"
#include "db/database.h"
#include "time_util/time_util.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;

// Goes between the "Query:" line and the result lines in JSON mode. Its closing newline puts the
// first result on a line of its own. The test compares against its own copy of this text byte for
// byte, so a change here must be made there too.
constexpr std::string_view kAgentInstruction =
    "AI Agent Instruction: Analyze the JSON output below using the original query above. Reason "
    "about the data "
    "and provide a clear, helpful response to the user based on both the query intent and the tool "
    "results.\n";

// An indent of -1 keeps the value on one line and non-ASCII text is written as UTF-8. The replace
// handler matters because dump throws by default on invalid UTF-8, and tool output may hold such
// bytes; here they become U+FFFD.
std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The cast cuts toward zero, so 1.9 ms gives 1. A negative duration is held at 0, since converting
// it to unsigned would wrap to a huge number.
std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The first match of each (server, tool) pair, in the handler's order.
std::vector<IntentMatch> unique_matches(std::vector<IntentMatch> matches) {
  // Keyed on the two names alone, so a later match is dropped even if its phase, keyword or
  // parameters differ. With echo in phase 2 followed by echo in phase -1, the first stays and echo
  // runs in phase 2.
  std::set<std::pair<std::string, std::string>> seen;
  std::vector<IntentMatch> unique;
  // The set copies both names before the match is moved into the result.
  for (auto& match : matches)
    if (seen.emplace(match.server_name, match.tool_name).second) unique.push_back(std::move(match));
  return unique;
}

// Returns the outcomes of all phases in one list, lowest phase first. Results are not looked at
// between phases, so a failed call does not stop the phases after it.
std::vector<IntentCallOutcome> run_phases(BrainLoader& loader, std::string_view query,
                                          bool json_mode, const std::vector<IntentMatch>& unique,
                                          const ExecutionContextPtr& context) {
  // The map sorts by phase number, negative ones first: 2, 0, 1, -1 run as -1, 0, 1, 2. Its
  // pointers refer into `unique`, which must stay unchanged until this returns.
  std::map<std::int32_t, std::vector<const IntentMatch*>> phases;
  for (const auto& match : unique) phases[match.execution_phase].push_back(&match);
  if (phases.size() >= 2)
    debug_note(fmt::format("🚀 [intent_based_execution] {} phases detected, running sequentially",
                           phases.size()));

  std::vector<IntentCallOutcome> outcomes;
  for (const auto& [phase, members] : phases) {
    debug_note(fmt::format("⏱️ [Phase {}] Executing {} intent(s)", phase, members.size()));
    std::vector<CallInput> inputs;
    inputs.reserve(members.size());
    for (const IntentMatch* match : members) {
      // Each call gets its own copy of the sentence and of its stored arguments, while the
      // execution context pointer is the same for the whole sentence.
      CallInput input;
      input.server_name = match->server_name;
      input.tool_name = match->tool_name;
      input.query = std::string(query);
      input.stored_arguments = match->tool_parameters;
      input.db = loader.db();
      input.engine = loader.parameter_engine();
      input.context = context;
      input.json_mode = json_mode;
      input.project_root = loader.project_root();
      input.pool = loader.connection_pool();
      inputs.push_back(std::move(input));
    }
    // The next phase's inputs are built only after this call has returned, which is what keeps the
    // phases in sequence.
    for (auto& outcome : run_intent_calls(std::move(inputs)))
      outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

// The "intelligence" member of a failed call's JSON piece; none when the
// tool has no recorded calls or its statistics cannot be read.
std::optional<json> failure_intelligence(db::Database& db, const std::string& server,
                                         const std::string& tool) {
  auto rate = load_tool_success_rate(db, server, tool);
  if (!rate) return std::nullopt;
  // The rate is a 32-bit float and is widened without rounding, so 66.7 appears in the JSON as
  // 66.69999694824219.
  json intelligence{
      {"success_rate", static_cast<double>(rate->success_rate)},
      {"total_attempts", rate->total_attempts},
      {"successful_attempts", rate->successful_attempts},
      {"failed_attempts", rate->failed_attempts},
      {"is_troublesome", rate->is_troublesome},
  };
  // A failed read and an empty list are treated alike: the member is left out and the counts above
  // still go out.
  if (auto examples = load_working_examples(db, server, tool); examples && !examples->empty()) {
    json rows = json::array();
    for (const auto& example : *examples)
      rows.push_back({{"query", example.working_query},
                      {"success_count", example.success_count},
                      {"latest_success", example.latest_success}});
    intelligence["working_examples"] = std::move(rows);
  }
  // The stored error is condensed before it is shown; "Blocked by hook: 2 validation errors for
  // city" becomes "Parameter validation failed".
  if (auto patterns = load_failure_patterns(db, server, tool); patterns && !patterns->empty()) {
    json rows = json::array();
    for (const auto& pattern : *patterns)
      rows.push_back({{"query", pattern.failed_query},
                      {"error", condense_error_message(pattern.error_message)},
                      {"failure_count", pattern.failure_count},
                      {"latest_failure", pattern.latest_failure}});
    intelligence["failure_patterns"] = std::move(rows);
  }
  return intelligence;
}

// The JSON-mode piece of a successful call: the structured content, else the
// text (as compact JSON when it is JSON), else the whole result.
std::string json_piece(const json& value) {
  // Indexing a const json needs the key to exist, so the contains check must come before the
  // lookup.
  if (value.is_object() && value.contains("structuredContent"))
    return compact(value["structuredContent"]);
  auto text = tool_result_text(value);
  if (!text) return compact(value);
  // With exceptions off, text that is not JSON yields a discarded value instead of a throw.
  // "Forecast for Rome: sunny" is therefore passed on unchanged, while a JSON object is rewritten
  // on one line with its keys in alphabetical order.
  json parsed = json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) return *text;
  return compact(parsed);
}

// The views must point at strings that outlive the call; the result is a copy. An empty list gives
// an empty string.
std::string join_keywords(std::vector<std::string_view> keywords) {
  std::string out;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (i) out += ", ";
    out += keywords[i];
  }
  return out;
}

// The mapping lines only enrich the answer: when the listing cannot be read
// the tools have already run, so the lines are left out rather than the
// answer lost.
std::string mapping_lines(db::Database& db, const IntentMatch& first) {
  // All three kinds of line come from this one listing, so they agree with each other.
  auto rows = list_intent_mappings(db);
  if (!rows) {
    debug_note(
        fmt::format("⚠️ intent mappings unavailable for the answer: {}", rows.error().chain()));
    return {};
  }
  std::string out;
  // Looks for the tool and not for the keyword that matched. If "forecast" (priority 5) and
  // "weather" (priority 1) both lead to get_forecast and "forecast" is listed first, it is the one
  // shown even when "weather" matched.
  auto used = std::find_if(rows->begin(), rows->end(), [&](const IntentMappingRow& row) {
    return row.server_name == first.server_name && row.tool_name == first.tool_name;
  });
  // The row turns into a filled optional, so format_mapping_line returns a value here and can be
  // dereferenced.
  if (used != rows->end())
    out += fmt::format("\n📋 **INTENT MAPPING USED**: {}", *format_mapping_line(*used));
  if (!rows->empty()) {
    // These views point into `rows`, which lives until the function returns. With eleven rows the
    // eleventh keyword is left out.
    std::vector<std::string_view> keywords;
    for (std::size_t i = 0; i < rows->size() && i < 10; ++i) keywords.push_back((*rows)[i].keyword);
    out += fmt::format("\n🔧 **AVAILABLE INTENTS**: {}", join_keywords(std::move(keywords)));
  }
  std::vector<std::string_view> related;
  for (const auto& row : *rows)
    if (row.server_name == first.server_name) related.push_back(row.keyword);
  // Counts keywords, not tools: two keywords for the same tool are enough to print the line. The
  // limit of ten does not apply here.
  if (related.size() >= 2)
    out += fmt::format("\n🔧 **RELATED {} TOOLS**: {}", first.server_name,
                       join_keywords(std::move(related)));
  return out;
}

// Works per tool, so two tools of one server print that server's reminder twice.
std::string reminder_lines(db::Database& db, const std::vector<IntentMatch>& unique) {
  std::string out;
  bool any = false;
  for (const auto& match : unique) {
    auto reminder = db.server_reminder_message(match.server_name);
    // A reminder that cannot be read is skipped like one that is not set; if no line comes out,
    // the fallback text below is used.
    if (!reminder || !*reminder) continue;
    out += fmt::format("\n💡 **{}**: {}", match.server_name, **reminder);
    any = true;
  }
  if (!any) out += "\n(No contextual reminders for these tools)";
  return out;
}

}  // namespace

// Calls without an id on the same UTC day get the same id.
std::string session_id_or_default(const std::optional<std::string>& session_id) {
  if (session_id) return *session_id;
  // "YYYY-MM-DD HH:MM:SS" → "YYYYMMDD".
  std::string date = time_util::now_utc_string().substr(0, 10);
  std::erase(date, '-');
  return "qo_session_" + date;
}

std::optional<std::string> format_mapping_line(const std::optional<IntentMappingRow>& row) {
  if (!row) return std::nullopt;
  return fmt::format("{} → {}::{} (priority: {})", row->keyword, row->server_name, row->tool_name,
                     row->priority);
}

// Removes duplicates, runs the phases, then walks the outcomes once to build the result text, the
// arguments per tool and the execution records side by side. The text is then wrapped for its
// reader, recorded, and handed on for the next steps.
Result<BrainLoader::IntentAnswer> execute_matched_intents(
    BrainLoader& loader, std::string_view query, bool json_mode, std::vector<IntentMatch> matches,
    const ExecutionContextPtr& context, const std::optional<std::string>& session_id,
    std::chrono::steady_clock::time_point start) {
  // The loader must have a database here, as the pointer is dereferenced unchecked. The recorder
  // may be null; then no execution records are made and the returned list is empty.
  db::Database& db = *loader.db();
  conversations::ConversationRecorder* recorder = loader.conversation_recorder();

  debug_note(fmt::format("🔍 [DEBUG] Found {} server-tool pairs", matches.size()));
  // The count above is logged first because this moves the matches away. `unique` keeps match
  // order, which can differ from the order in which the tools run.
  const std::vector<IntentMatch> unique = unique_matches(std::move(matches));
  debug_note(fmt::format("🔍 [DEBUG] Executing {} unique server-tool pairs", unique.size()));

  std::vector<IntentCallOutcome> outcomes = run_phases(loader, query, json_mode, unique, context);

  ToolArgumentMap parameters_by_tool;
  std::string results;
  std::vector<ToolExecution> executions;
  for (auto& outcome : outcomes) {
    const std::string& server = outcome.server_name;
    const std::string& tool = outcome.tool_name;
    const std::uint64_t elapsed_ms = whole_ms(outcome.elapsed);
    // Filled for failed calls as well, and copied because the execution record below needs the
    // same arguments. The tool guidance for people reads this map.
    parameters_by_tool[{server, tool}] = outcome.parameters;

    if (!outcome.result) {
      const std::string message = outcome.result.error().chain();
      if (json_mode) {
        // The history added to this piece does not count the present failure, because the sentence
        // is recorded only after the answer is built.
        json piece{{"error", true}, {"message", message}, {"server", server}, {"tool", tool}};
        if (auto intelligence = failure_intelligence(db, server, tool))
          piece["intelligence"] = std::move(*intelligence);
        results += compact(piece);
        results += '\n';
      } else {
        results += fmt::format("Error: {}::{} - {}\n", server, tool, message);
      }
      if (recorder) {
        ToolExecution record;
        record.server_name = server;
        record.tool_name = tool;
        record.parameters = outcome.parameters;
        // A failed call is stored with an empty object as its result; what went wrong is in
        // error_message.
        record.result = json::object();
        record.execution_time_ms = elapsed_ms;
        record.success = false;
        record.error_message = message;
        executions.push_back(std::move(record));
      }
      // Skips the rule counter at the end of the loop, so a failure does not count as a success.
      continue;
    }

    const json& value = *outcome.result;
    if (json_mode) {
      results += json_piece(value);
      results += '\n';
    } else if (auto text = tool_result_text(value)) {
      // A result without text adds nothing to the answer for people, but it is still recorded and
      // counted below.
      results += BrainLoader::annotate_image_results(*text, server);
      results += '\n';
    }
    if (recorder) {
      ToolExecution record;
      record.server_name = server;
      record.tool_name = tool;
      record.parameters = outcome.parameters;
      record.result = value;
      record.execution_time_ms = elapsed_ms;
      record.success = true;
      executions.push_back(std::move(record));
    }
    // The counter only informs rule ranking; a failed update changes nothing here.
    (void)record_rule_success(db, fmt::format("{}::{}", server, tool));
  }

  // Taken before the reminders, guidance and recording, so their time is not included. The same
  // figure is printed and given to the recorder.
  const auto total = std::chrono::steady_clock::now() - start;
  std::string answer;
  if (json_mode) {
    answer = fmt::format("Query: {}\n", query);
    answer += kAgentInstruction;
    answer += results;
  } else {
    answer = std::move(results);
    answer += fmt::format("⏱️ **System Overhead**: {:.2f}ms",
                          std::chrono::duration<double, std::milli>(total).count());
    answer += "\n\n🔔 **CONTEXTUAL REMINDERS**:";
    answer += reminder_lines(db, unique);
    // The mapping lines describe the first match, which need not be the tool that ran first.
    if (!unique.empty()) answer += mapping_lines(db, unique.front());

    std::vector<ServerTool> pairs;
    pairs.reserve(unique.size());
    for (const auto& match : unique) pairs.emplace_back(match.server_name, match.tool_name);
    const SharedEnginePtr& engine = loader.parameter_engine();
    try {
      // The engine is shared, so its mutex is held for the whole guidance call. A failed lock
      // throws std::system_error, which is turned into an error result below.
      std::lock_guard lock(engine->mutex);
      answer += tool_intelligence(pairs, parameters_by_tool, db, *engine->engine);
    } catch (const std::system_error& e) {
      return fail(Error(e.what()).context("parameter engine mutex poisoned"));
    }
  }

  if (recorder) {
    const std::string id = session_id_or_default(session_id);
    // The entry is written before the session is closed, and the session is closed even if writing
    // failed. Both failures are only noted, so the caller still gets the answer.
    if (auto recorded =
            recorder->record_interaction(id, query, answer, executions, whole_ms(total));
        !recorded)
      debug_note(fmt::format("Failed to record conversation entry: {}", recorded.error().chain()));
    if (auto ended = recorder->end_session(id); !ended)
      debug_note(
          fmt::format("Warning: Failed to end conversation session: {}", ended.error().chain()));
  }

  // Usage reports would start here, one per execution; the loader's usage
  // tracker is never built in this program, so there is nothing to send.

  answer = loader.write_agent_next_steps(std::move(answer), executions);
  return BrainLoader::IntentAnswer{std::move(answer), std::move(executions)};
}

}  // namespace orv::brain_loader
