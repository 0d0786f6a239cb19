// The ledger step of the heartbeat: tracked tasks, auto-close candidates
// from recent commits, and the project's git head.
#include "scheduler/ledger_step.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "heartbeat/mentions_work.h"
#include "memory_render/render_text.h"
#include "process/bounded_run.h"
#include "scheduler/heartbeat_state.h"
#include "task_ledger/item_title.h"
#include "task_ledger/task_ledger.h"
#include "task_ledger/update.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::scheduler {
namespace {

namespace fs = std::filesystem;

// Every git run is held to this; past it the run counts as failed.
constexpr std::chrono::seconds kGitLimit{10};

bool debug_on() { return env::is_set("DEBUG"); }

void debug_line(const std::string& line) {
  if (debug_on()) std::fprintf(stderr, "%s\n", line.c_str());
}

// One git run, bounded. Nothing when it could not start, failed or overran;
// else its standard output as UTF-8 (invalid bytes replaced).
std::optional<std::string> run_git(std::initializer_list<std::string> args,
                                   const std::optional<fs::path>& cwd) {
  process::SpawnOptions options;
  options.argv = {"git"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = cwd;
  options.in = process::Stdio::null;
  options.register_child = true;
  options.die_with_parent = true;  // this thread waits for it
  process::RunLimits limits;
  limits.time_limit = kGitLimit;
  limits.term_grace = std::chrono::seconds(2);
  limits.end_with_leader = true;
  auto ran = process::run_bounded(std::move(options), limits);
  if (!ran || ran->timed_out || !ran->status.success()) return std::nullopt;
  return util::to_valid_utf8(ran->out);
}

// The first 8 bytes of a commit id, for the debug lines.
std::string_view head8(std::string_view id) { return id.substr(0, 8); }

// The git head the last accepted heartbeat stored; empty when there is none.
std::string previous_head(const fs::path& root) {
  auto state = read_heartbeat_state(root);
  return state && state->git_head ? *state->git_head : std::string{};
}

// The one-line commits of the last 30 days, newest first, trimmed, without
// blank lines.
std::vector<std::string> recent_commits(const fs::path& root) {
  std::vector<std::string> commits;
  if (!git_available()) return commits;
  auto out = run_git({"log", "--since=30 days ago", "--oneline", "--no-merges"}, root);
  if (!out) return commits;
  std::string_view rest = *out;
  while (!rest.empty()) {
    const std::string_view line = util::trim(util::next_line(rest));
    if (!line.empty()) commits.emplace_back(line);
  }
  return commits;
}

void append_tracked(std::string& prompt, const std::vector<std::string>& tasks) {
  prompt +=
      "\n\n## Currently Tracked Tasks (authoritative \u2014 your job is to UPDATE, not regenerate)"
      "\n\nThese tasks are already in the ledger. For each one, do ONE of:"
      "\n- Leave it as-is (omit from your response) \u2014 it stays tracked"
      "\n- Mark it done by echoing with `- [x] **Title**` if you have CLEAR evidence of completion"
      "\n- Add a note with new info if the situation has changed"
      "\n\nONLY emit `- [ ] **NewTitle**` checkboxes for GENUINELY NEW items not in this list.\n";
  for (const auto& text : tasks) prompt += "\n- " + text;
}

// The candidates block, or nothing when no open task matches a commit.
std::optional<std::string> candidates_block(const fs::path& root,
                                            const std::vector<std::string>& tasks) {
  const auto head = git_head(root);
  if (!head) {
    debug_line("[auto-close] git rev-parse failed, skipping");
    return std::nullopt;
  }
  const std::string previous = previous_head(root);
  if (previous == *head) {
    debug_line(fmt::format("[auto-close] HEAD unchanged ({}\u2026), skipping grep", head8(*head)));
    return std::nullopt;
  }
  const auto commits = recent_commits(root);
  if (commits.empty()) return std::nullopt;
  debug_line(fmt::format("[auto-close] {} commits vs {} open tasks ({}\u2026\u2192{}\u2026)",
                         commits.size(), tasks.size(), head8(previous), head8(*head)));

  std::vector<std::string> candidates;
  for (const auto& text : tasks) {
    const auto keywords = task_keywords(task_ledger::item_title(text));
    if (keywords.empty()) continue;
    std::string evidence;
    int found = 0;
    for (const auto& commit : commits) {
      if (found == 3) break;
      if (!commit_closes_task(commit, keywords)) continue;
      evidence += (found++ == 0 ? "  - " : "\n  - ") + commit;
    }
    if (found > 0) candidates.push_back("**" + text + "**\nEvidence commits:\n" + evidence);
  }
  if (candidates.empty()) return std::nullopt;

  std::string block =
      "\n\n## Candidate Auto-Closes (git grep evidence \u2014 confirm before marking done)"
      "\n\nThe following open tasks have matching recent git commits. If the work is clearly "
      "complete, echo them as `- [x] **Title** \u2014 closed via git`. If uncertain, leave open.";
  for (const auto& candidate : candidates) block += "\n\n" + candidate;
  return block;
}

}  // namespace

LedgerSwitches parse_ledger_switches(std::optional<std::string_view> inject_ledger,
                                     std::optional<std::string_view> auto_close_grep) {
  LedgerSwitches switches;
  // On unless one of the off words; anything else (unset, blank, "yes",
  // "maybe") leaves it on.
  switches.inject_ledger = env::parse_switch(inject_ledger, true);
  switches.auto_close_grep =
      auto_close_grep && (*auto_close_grep == "1" || util::ascii_iequals(*auto_close_grep, "true"));
  return switches;
}

const LedgerSwitches& ledger_switches() {
  static const LedgerSwitches switches = parse_ledger_switches(
      env::get("ORV_HEARTBEAT_INJECT_LEDGER"), env::get("ORV_HEARTBEAT_AUTO_CLOSE_GREP"));
  return switches;
}

bool git_available() { return run_git({"--version"}, std::nullopt).has_value(); }

std::optional<std::string> git_head(const fs::path& root) {
  if (!git_available()) return std::nullopt;
  auto out = run_git({"rev-parse", "HEAD"}, root);
  if (!out) return std::nullopt;
  return std::string(util::trim(*out));
}

std::vector<std::string> task_keywords(std::string_view title) {
  return memory::render::significant_words(title);
}

bool commit_closes_task(std::string_view commit_line, const std::vector<std::string>& keywords) {
  // The line is matched in lower case, so the keywords are too.
  std::vector<std::string> lowered;
  lowered.reserve(keywords.size());
  for (const auto& keyword : keywords) lowered.push_back(util::to_lower(keyword));
  return heartbeat::mentions_work(lowered, commit_line);
}

LedgerInjection inject_task_ledger_with(const LedgerSwitches& switches, std::string_view prompt,
                                        const fs::path& root) {
  LedgerInjection result{std::string(prompt), {}};
  if (!switches.inject_ledger && !switches.auto_close_grep) return result;

  auto read = task_ledger::read_open_tasks(task_ledger::TaskLedger::in_base(root));
  if (!read || read->empty()) return result;
  const std::vector<std::string>& tasks = *read;

  if (switches.inject_ledger) {
    append_tracked(result.prompt, tasks);
    for (const auto& text : tasks) result.titles.push_back(task_ledger::item_title(text));
  }
  if (switches.auto_close_grep) {
    if (auto block = candidates_block(root, tasks)) result.prompt += *block;
  }
  return result;
}

LedgerInjection inject_task_ledger(std::string_view prompt, const fs::path& root) {
  return inject_task_ledger_with(ledger_switches(), prompt, root);
}

}  // namespace orv::scheduler
