// `orv-core loops`; see loops_command.h.
#include "cli/loops/loops_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "commitments/clock.h"
#include "commitments/controls.h"
#include "commitments/due.h"
#include "commitments/extraction.h"
#include "commitments/one_shot.h"
#include "commitments/patterns.h"
#include "commitments/report.h"
#include "config/memory_config.h"
#include "db/database.h"
#include "db/open_loops.h"
#include "llm/llm_complete.h"
#include "llm/llm_settings.h"
#include "project/output.h"
#include "user_time/user_time.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::cli::loops {

namespace {

using nlohmann::json;

// The speaker the probe's prompt names: a fixed first name, so a probe
// reads the same whoever runs it.
constexpr std::string_view kProbeSpeaker = "Alex";
// From this many turns seen on, an empty list is a measured one.
constexpr std::int64_t kMeasuredTurns = 100;

// Gives `absent` for a value that is not an object, for a missing key and for a member that is not
// a string. Rows with a null ref or a numeric kind therefore still print, where get<std::string>
// on such a member would throw.
std::string text_or(const json& object, std::string_view key, std::string_view absent) {
  if (!object.is_object()) return std::string(absent);
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::string(absent);
  return it->get<std::string>();
}

// Builds one row of the text list and puts a placeholder wherever a member is missing or of the
// wrong type, so one odd row cannot stop the listing. The id width is a minimum: 3 is padded to
// four places, 12345 is printed whole and pushes the rest of its row right.
std::string row_of(const json& loop) {
  // Static, so that the reference below has a lasting empty object to bind to when the loop has no
  // ref, and no copy is made when it has one.
  static const json kNone = json::object();
  const auto ref_it = loop.find("ref");
  const json& ref = ref_it == loop.end() ? kNone : *ref_it;
  // Only the exact text "owed_to_me" turns the direction round; a missing or unknown direction
  // reads as "you owe".
  const std::string direction = text_or(ref, "direction", "") == "owed_to_me"
                                    ? "owed to you by"
                                    : "you owe";
  std::string party = text_or(ref, "party", "");
  if (party.empty()) party = "—";
  // A null due_at is as undated as a missing one, hence the type check beside the lookup.
  const auto due_it = loop.find("due_at");
  const std::string due = due_it != loop.end() && due_it->is_string()
                              ? fmt::format("due {} UTC", due_it->get<std::string>())
                              : std::string("undated");
  const auto id_it = loop.find("id");
  const std::string id = id_it != loop.end() ? id_it->dump() : "?";
  return fmt::format("  #{:<4} [{}] {} {} — {}  ({}; from {} at {})\n", id,
                     text_or(loop, "kind", "?"), direction, party, text_or(ref, "what", "?"), due,
                     text_or(loop, "host_opened", "?"), text_or(loop, "opened_at", "?"));
}

// Opens the core database under `root` and names that step in the error. The commands keep the
// returned pointer in a local variable for as long as they use the database.
Result<db::DatabasePtr> open_core(const std::filesystem::path& root) {
  auto core = db::Database::new_((root / "orv-core.db").string());
  if (!core) return fail(core.error().context("open orv-core.db"));
  return *core;
}

Status list(const std::filesystem::path& root, bool as_json) {
  auto core = open_core(root);
  if (!core) return fail(core.error());
  auto open = (*core)->list_open_loops(true, std::nullopt);
  if (!open) return fail(open.error());
  // The counters only accompany the list: if their state cannot be read, a default one takes its
  // place and the loops are still shown.
  const auto state = (*core)->commitment_lane_state().value_or(db::CommitmentLaneState{});
  project::print_text(render_list(*open, state.turns_seen, state.calls, as_json));
  return {};
}

// Passes the root on to run_lane_once instead of opening the database through open_core, and adds
// the closing line feed to either form of the report.
Status run(const std::filesystem::path& root, bool as_json) {
  auto report = commitments::run_lane_once(root, commitments::kRunCommandLimit);
  if (!report) return fail(report.error());
  if (as_json)
    project::print_text(report->json_text() + "\n");
  else
    project::print_text(fmt::format("commitments: {}\n", report->summary()));
  return {};
}

Status control(const std::filesystem::path& root, std::string_view action,
               std::optional<std::int64_t> id) {
  // Checked before the database is opened, so a control without an id fails without touching the
  // file.
  if (!id) return fail(fmt::format("`loops {}` needs an id", action));
  auto core = open_core(root);
  if (!core) return fail(core.error());
  // Read for every control, not just snooze, and passed on as an empty optional when unset;
  // apply_control decides what to do with it. The "cli" below is what a closed loop later shows in
  // closed_by.
  const std::optional<std::string> when = env::get("ORV_LOOPS_WHEN");
  auto sentence = commitments::apply_control(**core, *id, action, when, "cli");
  if (!sentence) return fail(sentence.error());
  project::print_text(*sentence + "\n");
  return {};
}

// `Dated("…")` or `Undated("…")`.
std::string resolution_text(const commitments::DueResolution& due) {
  return fmt::format("{}({})", due.dated() ? "Dated" : "Undated", util::quoted(due.text));
}

// Renders a value through its own stream operator, so T must have an operator<<.
template <class T>
std::string diagnostic(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Walks one message through the extraction and prints each stage as it is reached: prompt, raw
// answer, parsed commitments and closes. When the model call fails, the provider and the prompt
// are already on standard output.
Status probe() {
  const std::optional<std::string> text = env::get("ORV_LOOPS_TEXT");
  // Text of nothing but white space counts as unset, and the check comes before the configuration
  // is loaded or a model is called.
  if (!text || util::trim(*text).empty())
    return fail(std::string("`loops probe` reads the text from ORV_LOOPS_TEXT"));
  // An unreadable configuration falls back to the defaults, and an unresolved provider below
  // prints as "?", so the prompt can still be inspected.
  const auto config = config::memory_config::MemoryConfig::load().value_or(
      config::memory_config::MemoryConfig{});
  // Instant and zone are taken once and shared by the prompt, the printed now line and
  // resolve_due. Taking them again after the model call could resolve "tomorrow" against another
  // day than the one the prompt named.
  const user_time::UtcDateTime now = commitments::clock_now();
  const user_time::UserZone zone = user_time::user_tz();
  const std::string prompt = commitments::build_user_prompt(*text, now, zone, kProbeSpeaker);
  const std::string provider = llm::resolve_provider(config).value_or("?");
  project::print_text(fmt::format("provider: {}\nnow line: {}\n--- prompt ---\n{}\n--- raw ---\n",
                                  provider, commitments::now_line(now, zone), prompt));
  auto answer = llm::llm_complete(config, prompt, commitments::system_prompt());
  if (!answer) return fail(answer.error().context("llm_completion"));
  project::print_text(fmt::format("{}\n--- parsed ---\n", *answer));
  const auto object = commitments::extract_json_object(*answer);
  // An answer without a JSON object is a finding of the probe, not a failure, so the command still
  // succeeds.
  if (!object) {
    project::print_text(fmt::format("no JSON object found in {} chars\n", answer->size()));
    return {};
  }
  const auto [found, closes] = commitments::parse_answer(*object);
  std::string out = fmt::format("{} commitment(s), {} close(s)\n", found.size(), closes.size());
  for (const auto& c : found)
    out += fmt::format("  {} → {}\n", diagnostic(c),
                       resolution_text(commitments::resolve_due(c, now, zone)));
  for (const auto& c : closes) out += fmt::format("  close: {}\n", diagnostic(c));
  project::print_text(out);
  return {};
}

}  // namespace

std::string render_list(std::span<const json> open, std::int64_t turns_seen, std::int64_t calls,
                        bool as_json) {
  // The JSON form comes before the empty check, so an empty list is still a document with "open":
  // [] and the counters, never the no-loops sentence.
  if (as_json) {
    json out = json::object();
    out["open"] = json::array();
    for (const auto& loop : open) out["open"].push_back(loop);
    out["lane"] = {{"turns_seen", turns_seen}, {"calls", calls}};
    // The replace handler swaps invalid UTF-8 in stored text for the replacement character; the
    // default handler would throw and lose the whole list.
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  }
  if (open.empty()) {
    // At 100 turns an empty list is stated as a plain fact; at 99 it is still called unmeasured.
    if (turns_seen >= kMeasuredTurns)
      return fmt::format("no open loops ({} turns seen, {} model calls)\n", turns_seen, calls);
    return fmt::format(
        "no open loops — and the lane has seen only {} turn(s), so that is unmeasured, not "
        "empty\n",
        turns_seen);
  }
  std::string out = fmt::format("{} open loop(s)  ({} turns seen, {} model calls)\n\n",
                                open.size(), turns_seen, calls);
  for (const auto& loop : open) out += row_of(loop);
  return out;
}

// Sends each action to its handler. Only list and the controls open the core database here, and an
// unknown action fails before anything is opened or printed.
Status run_command(const std::filesystem::path& root, std::string_view action,
                   std::optional<std::int64_t> id, bool as_json) {
  if (action == "list") return list(root, as_json);
  if (action == "run") return run(root, as_json);
  if (action == "probe") return probe();
  if (action == "done" || action == "close" || action == "drop" || action == "snooze")
    return control(root, action, id);
  return fail(fmt::format(
      "unknown loops action `{}` — list | run | probe | close <id> | drop <id>", action));
}

}  // namespace orv::cli::loops
