// Gathering of the heartbeat pre-flight block; see preflight.h. The
// sections go into two lists (the person's context, then the system's
// status) and are joined once at the end.
#include "scheduler/preflight.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "daemon/heartbeat_directive.h"
#include "db/database.h"
#include "heartbeat/attention_gather.h"
#include "heartbeat/attention_render.h"
#include "heartbeat/heartbeat_script.h"
#include "memory_render/profile_store.h"
#include "memory_render/render.h"
#include "process/bounded_run.h"
#include "project/gateway_db_path.h"
#include "scheduler/heartbeat_state.h"
#include "scheduler/preflight_reads.h"
#include "user_time/user_time.h"
#include "util/env.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::scheduler {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Collects the facts for one heartbeat and joins them into a single markdown block.
// heartbeat_preflight opens the memory and gateway databases once, hands them to the section
// builders, and gathers the results in a Sections value. Builders that find nothing give an empty
// string or add nothing, so an absent source simply leaves its section out. Programs such as
// pgrep, ps and the check scripts go through run_child, which holds them to a time limit, and they
// run one after another.
constexpr std::string_view kHeading = "## Pre-Flight Data (live queries — not cached)";
// This limit and the next count bytes, not characters, so text outside ASCII reaches them sooner.
constexpr std::size_t kDailyLogBytes = 1500;
constexpr std::size_t kScriptOutputBytes = 500;
constexpr std::size_t kMaxScripts = 5;
constexpr std::size_t kFeedbackEntries = 5;
constexpr std::chrono::seconds kChildLimit{10};

// Context comes before status in the final block, whatever order the sections were added in.
// add_context drops empty strings, so builders may return one to mean "no section"; code that
// pushes to status directly has to make sure the text isn't empty.
struct Sections {
  std::vector<std::string> context;
  std::vector<std::string> status;
  void add_context(std::string s) {
    if (!s.empty()) context.push_back(std::move(s));
  }
};

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Lines at line feeds, a carriage return before a feed dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. Empty text gives no lines at
  // all, so a count of lines is 0 for empty output.
  std::vector<std::string_view> lines;
  while (!text.empty()) lines.push_back(util::next_line(text));
  return lines;
}

// A file read as UTF-8 text; nothing when missing, unreadable or not UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  auto text = util::read_file(path);
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// Drops the reason for a failure. heartbeat_preflight opens memory.db directly instead, because
// memory_availability reports that error.
std::optional<db::DatabasePtr> open_snapshot(const fs::path& path) {
  auto db = db::Database::open_immutable(util::path_text(path));
  if (!db) return std::nullopt;
  return std::move(*db);
}

std::optional<db::DatabasePtr> open_gateway(const fs::path& root) {
  auto path = project::gateway_db_path(root);
  if (!path) return std::nullopt;
  return open_snapshot(*path);
}

// A child held to 10 s: past it the group gets SIGTERM, then SIGKILL after
// 2 s. Nothing when it cannot be started or ran past the limit.
std::optional<process::BoundedOutput> run_child(std::vector<std::string> argv,
                                                std::optional<fs::path> cwd) {
  process::SpawnOptions options;
  options.argv = std::move(argv);
  options.cwd = std::move(cwd);
  // With no input to read, a child can't sit waiting for someone to type.
  options.in = process::Stdio::null;
  options.register_child = true;
  options.die_with_parent = true;
  process::RunLimits limits;
  limits.time_limit = kChildLimit;
  limits.term_grace = std::chrono::seconds(2);
  // 64 KiB, that is 65536 bytes; the sections cut script output much shorter later on.
  limits.stream_cap = 64 * 1024;
  auto ran = process::run_bounded(std::move(options), limits);
  // Output from a child that ran out of time is thrown away, even if some had arrived. A non-zero
  // exit code is not a failure here; callers that care must check the status themselves.
  if (!ran || ran->timed_out) return std::nullopt;
  return std::move(*ran);
}

// The child's standard output, repaired UTF-8 and trimmed; empty when it
// could not be run.
std::string child_output(std::vector<std::string> argv) {
  // The exit status is ignored, which suits pgrep: it exits with 1 when nothing matches, and its
  // empty output is then the right answer.
  auto ran = run_child(std::move(argv), std::nullopt);
  if (!ran) return {};
  return std::string(util::trim(util::to_valid_utf8(ran->out)));
}

void memory_availability(const Result<db::DatabasePtr>& memory, Sections& s) {
  if (memory) return;
  // DEBUG only controls the message on stderr; the note in the status part is added either way.
  if (env::is_set("DEBUG"))
    std::fprintf(stderr,
                 "[scheduler] H5: memory.db unavailable (%s), continuing without memory context\n",
                 memory.error().chain().c_str());
  s.status.push_back(
      "### Memory\n- ⚠ memory.db locked or unavailable — continuing without memory context");
}

void scheduler_failures(db::Database& core, Sections& s) {
  auto messages = recent_scheduler_failures(core);
  // A failed read and an empty list both leave the section out, so its absence doesn't prove that
  // there were no failures.
  if (!messages || messages->empty()) return;
  std::string out = "### Recent Scheduler Failures";
  for (const auto& m : *messages) out += "\n- " + m;
  s.status.push_back(std::move(out));
}

// Asks pgrep for the process ids, one on each line, then asks ps for the command line of each.
// This section is added even when nothing is found, so the finished block always has at least one
// section.
void running_processes(Sections& s) {
  const std::string pids = child_output({"pgrep", "-x", "orv-core"});
  const auto lines = split_lines(pids);
  std::vector<std::string> entries;
  for (auto line : lines) {
    const std::string pid(util::trim(line));
    // The process may have ended since pgrep saw it. The command line is then empty and
    // process_role gives "unknown", but the entry still counts.
    const std::string args = child_output({"ps", "-p", pid, "-o", "args="});
    entries.push_back(fmt::format("  - {} (pid {})", process_role(args), pid));
  }
  s.status.push_back(fmt::format("### Running Processes\n- orv-core binaries: {}\n{}", lines.size(),
                                 join(entries, "\n")));
}

void gateway(db::Database& db, Sections& s) {
  // A count that can't be read is shown as 0, the same as an empty table.
  const auto conversations = count_gateway_conversations(db).value_or(0);
  const auto messages = count_all_gateway_messages(db).value_or(0);
  s.status.push_back(
      fmt::format("### Gateway\n- Conversations: {}\n- Messages: {}", conversations, messages));
  auto rows = recent_gateway_messages(db);
  if (!rows || rows->empty()) return;
  std::string out = "### Recent Conversations (latest 5 messages, excluding heartbeat)";
  for (auto& row : *rows) {
    // Line feeds become blanks so that each message stays on one line of the list.
    std::replace(row.content.begin(), row.content.end(), '\n', ' ');
    out += fmt::format("\n[{}] {}: {}", row.conversation_id, row.role, row.content);
  }
  s.add_context(std::move(out));
}

// Adds up to four kinds of context from the memory database: the profile, the goals found in it,
// the rendered memory and the attention report. Each is left out on its own when it has nothing to
// say, except that goals are looked for only in a profile that isn't blank.
void memory_sections(db::Database& core, db::Database& memory, const fs::path& root,
                     const fs::path& exe, Sections& s) {
  if (auto profile = memory::reflection::load_profile(memory)) {
    const auto text = util::trim(profile->profile);
    if (!text.empty()) {
      s.add_context(fmt::format("### Who you are helping\n{}", text));
      std::vector<std::string> goals;
      // Reads the untrimmed profile line by line. The matching lines are copied into strings, so
      // they don't depend on the views.
      for (auto line : split_lines(profile->profile))
        if (daemon::is_goal_line(line)) goals.emplace_back(line);
      if (!goals.empty()) s.add_context("### What they are aiming at\n" + join(goals, "\n"));
    }
  }
  // The environment's budget comes first and the two assignments after it override its size and
  // host for the heartbeat.
  auto budget = memory::render::RenderBudget::from_env();
  budget.max_chars = heartbeat_memory_chars();
  budget.host = "heartbeat";
  if (auto rendered = memory::render::memory_render(memory, budget)) {
    const auto text = util::trim(rendered->markdown);
    if (!text.empty()) s.add_context(fmt::format("### Durable memory\n{}", text));
  }
  // A brand-new person gets no attention report. The check opens memory.db again for itself rather
  // than using the connection passed in.
  if (!is_onboarding(root)) {
    const auto inputs = heartbeat::attention::gather_attention(
        core, &memory, heartbeat::attention::recall_feed(exe, root),
        heartbeat::attention::stale_status_days(), root);
    for (auto& section : heartbeat::attention::render_attention(inputs))
      s.add_context(std::move(section));
  }
}

void open_tasks(db::Database& db, Sections& s) {
  auto reply = last_heartbeat_reply(db);
  // Two layers are checked: the read may have failed, or it may have worked and found no earlier
  // reply.
  if (!reply || !*reply) return;
  std::vector<std::string> open;
  for (auto line : split_lines(**reply)) {
    const auto t = util::trim(line);
    // Both "- [ ]" and "- []" count as open, and the trim lets indented items match too. From "- [
    // ] call" and "- [x] pay" only the first is carried over.
    if (t.starts_with("- [ ]") || t.starts_with("- []")) open.emplace_back(t);
  }
  if (open.empty()) return;
  s.add_context("### Open Tasks (carry-forward from last heartbeat)\n" + join(open, "\n") +
                "\n\n*Review these. Mark done with `- [x]`, drop stale ones, add new items.*");
}

std::string_view interpreter(const fs::path& script) {
  const auto ext = script.extension();
  if (ext == ".sh") return "bash";
  if (ext == ".py") return "python3";
  // Whatever is neither .sh nor .py runs under node, so a new script type needs its own case here.
  // The comparison is case-sensitive.
  return "node";
}

}  // namespace

std::size_t heartbeat_memory_chars() {
  auto v = env::get("ORV_HEARTBEAT_MEMORY_CHARS");
  auto n = util::parse_u64(v ? std::optional<std::string_view>(*v) : std::nullopt);
  if (!n) return 3000;
  // Clamped before the cast: 100 gives 500 and 20000 gives 12000.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*n, 500, 12000));
}

std::string process_role(std::string_view command_line) {
  const auto words = util::white_space_words(command_line);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].size() >= 8 && words[i].ends_with("orv-core"))
      return i + 1 < words.size() ? std::string(words[i + 1]) : "unknown";
  }
  return "unknown";
}

// Goes from the cheapest sign to the costliest: today's log, whether memory.db exists, whether it
// can be read, and last the profile. Any non-blank log settles the answer without touching the
// database.
bool is_onboarding(const fs::path& root) {
  if (auto log = read_text(daily_log_path(root)); log && !util::trim(*log).empty()) return false;
  const fs::path path = root / "memory.db";
  std::error_code ec;
  if (!fs::exists(path, ec)) return true;
  auto db = open_snapshot(path);
  if (!db) return false;
  // Only the success of the query matters, not the count, so a readable but empty table still goes
  // on to the profile check. It keeps an unreadable database from being taken for one that has no
  // profile.
  auto chunks = (*db)->with(
      [](sqlite::Connection& c) { return c.query_int("SELECT COUNT(*) FROM memory_chunks"); });
  if (!chunks) return false;
  return !memory::reflection::load_profile(**db).has_value();
}

std::string daily_log_section(const fs::path& root) {
  const std::string date = user_time::today_text();
  const std::string text = read_text(daily_log_path(root)).value_or("");
  if (util::trim(text).empty()) return {};
  std::string body;
  // The limit is inclusive: 1500 bytes are shown whole, while 1501 bytes are cut and marked as
  // truncated. The mark comes on top of the limit.
  if (text.size() <= kDailyLogBytes) {
    body = text;
  } else {
    body = std::string(util::utf8_prefix(text, kDailyLogBytes)) + "...(truncated)";
  }
  return fmt::format("### Today's Daily Log ({})\n{}", date, body);
}

std::string active_plans_section(const fs::path& root) {
  std::error_code ec;
  const fs::path plans = root / "PLANS";
  if (!fs::is_directory(plans, ec)) return {};
  std::vector<std::string> lines;
  // The error_code forms keep the walk from throwing on file system errors; a failed step sets ec
  // and ends the loop with the entries found so far.
  for (fs::directory_iterator it(plans, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path dir = it->path() / "DO";
    // A separate error code for each plan, so that trouble in one DO folder doesn't end the outer
    // loop.
    std::error_code dir_ec;
    if (!fs::is_directory(dir, dir_ec)) continue;
    for (fs::directory_iterator f(dir, dir_ec), f_end; !dir_ec && f != f_end; f.increment(dir_ec)) {
      const fs::path& file = f->path();
      if (file.extension() != ".md") continue;
      auto text = read_text(file);
      if (!text) continue;
      auto first = split_lines(*text);
      // Keeps the first three lines, fewer in a shorter file. A file x.md holding a, b, c and d on
      // separate lines gives "- **x**: a | b | c".
      if (first.size() > 3) first.resize(3);
      lines.push_back(
          fmt::format("- **{}**: {}", util::path_text(file.stem()),
                      join(std::vector<std::string>(first.begin(), first.end()), " | ")));
    }
  }
  if (lines.empty()) return {};
  return "### Active Plans (PLANS/*/DO/)\n" + join(lines, "\n");
}

std::string fingerprint_section(const fs::path& root) {
  auto state = read_heartbeat_state(root);
  if (!state) return {};
  // A state with missing fields is still shown: the hash reads "none", while the time and the
  // summary are left blank.
  return fmt::format(
      "### Last Heartbeat Fingerprint\n- Hash: {}\n- When: {}\n- Summary: {}\n\n*Compare against "
      "your findings. If nothing material changed, respond with HEARTBEAT_OK.*",
      state->hash.value_or("none"), state->timestamp.value_or(""), state->summary.value_or(""));
}

std::string feedback_section(const fs::path& root) {
  auto text = read_text(root / ".orv" / "workspace" / "heartbeat_feedback.json");
  if (!text) return {};
  // With exceptions turned off, broken JSON gives a discarded value, which isn't an array, so the
  // check below covers it as well.
  const json doc = json::parse(*text, nullptr, false);
  if (!doc.is_array() || doc.empty()) return {};
  const std::size_t n = std::min(doc.size(), kFeedbackEntries);
  std::vector<std::string> items;
  std::size_t up = 0;
  // Takes the last n entries, oldest first. With 8 entries n is 5 and i runs from 3 to 7; with 2
  // entries n is 2 and i starts at 0, so the subtraction can't go below zero.
  for (std::size_t i = doc.size() - n; i < doc.size(); ++i) {
    const json& entry = doc[i];
    // The order of the tests matters: indexing a const object by a key it lacks is undefined, so
    // contains has to come first. Whatever isn't exactly "up", malformed entries included, counts
    // as not useful.
    const bool is_up = entry.is_object() && entry.contains("reaction") &&
                       entry["reaction"].is_string() &&
                       entry["reaction"].get<std::string>() == "up";
    if (is_up) ++up;
    std::string date;
    // The first 10 bytes of an ISO timestamp are its date: "2000-01-01T00:00:00.000Z" gives
    // "2000-01-01". Without a timestamp the brackets stay empty.
    if (entry.is_object() && entry.contains("timestamp") && entry["timestamp"].is_string())
      date = util::utf8_prefix(entry["timestamp"].get<std::string>(), 10);
    items.push_back(fmt::format("{} ({})", is_up ? "👍" : "👎", date));
  }
  return fmt::format(
      "### User Feedback on Recent Briefings (last {})\n{}\n\n*{} useful, {} not useful. If mostly "
      "👎, reconsider your approach — try a different lens, be more specific, or surface something "
      "the user clearly cares about.*",
      n, join(items, "  "), up, n - up);
}

std::string custom_checks_section(const fs::path& root) {
  // An unset variable doesn't equal "1" either, so the scripts run only after an explicit opt-in.
  if (env::get("ORV_HEARTBEAT_SCRIPTS_ENABLED") != "1") return {};
  const fs::path folder = root / ".orv" / "workspace" / "heartbeat-scripts";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  std::vector<fs::path> scripts;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto kept = heartbeat::is_heartbeat_script(*it)) scripts.push_back(kept->path());
  }
  // Directory order is unspecified, so sorting before the cut makes the choice of five repeatable.
  // Names compare as text, so "10-a.sh" comes before "9-b.sh".
  std::sort(scripts.begin(), scripts.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  if (scripts.size() > kMaxScripts) scripts.resize(kMaxScripts);
  std::vector<std::string> lines;
  for (const auto& script : scripts) {
    // Scripts run one at a time with root as the working directory. Each has its own time limit,
    // so several slow ones add up.
    auto ran = run_child({std::string(interpreter(script)), script.string()}, root);
    // A script that fails or times out is skipped without a note, and the others still run. One
    // that succeeds without output still gets its line, with nothing after the name.
    if (!ran || !ran->status.success()) continue;
    // Repaired before the cut, so that utf8_prefix works on valid text.
    const std::string out = util::to_valid_utf8(ran->out);
    lines.push_back(
        fmt::format("**{}**: {}", util::path_text(script.filename()),
                    util::trim(util::utf8_prefix(out, kScriptOutputBytes))));
  }
  if (lines.empty()) return {};
  return "### Custom Checks\n" + join(lines, "\n");
}

std::string heartbeat_preflight(db::Database& core, const fs::path& root, const fs::path& exe) {
  Sections s;
  // One read-only connection to each database serves all its sections.
  const auto memory = db::Database::open_immutable(util::path_text(root / "memory.db"));
  // No gateway path and a database that can't be opened look the same here; both leave out the
  // chat and open-task sections.
  const auto gateway_db = open_gateway(root);
  memory_availability(memory, s);
  scheduler_failures(core, s);
  running_processes(s);
  s.add_context(daily_log_section(root));
  if (gateway_db) gateway(**gateway_db, s);
  if (memory) memory_sections(core, **memory, root, exe, s);
  s.add_context(active_plans_section(root));
  s.add_context(fingerprint_section(root));
  s.add_context(feedback_section(root));
  // Kept apart from the other gateway sections because the order of these calls is the order
  // within the context part; moving a call moves its section in the block.
  if (gateway_db) open_tasks(**gateway_db, s);
  s.add_context(custom_checks_section(root));

  // Context goes first, then status. Scheduler failures, though gathered early, thus appear after
  // the custom checks.
  std::vector<std::string> all = std::move(s.context);
  for (auto& section : s.status) all.push_back(std::move(section));
  return fmt::format("{}\n\n{}", kHeading, join(all, "\n\n"));
}

}  // namespace orv::scheduler
