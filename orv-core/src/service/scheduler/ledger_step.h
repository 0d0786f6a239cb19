// The heartbeat's ledger step: it finishes the heartbeat prompt with the
// open tasks the task ledger tracks and, when the project's git head has
// moved, the open tasks that recent commits look like closing. It also owns
// reading the project's git head, which the heartbeat keeps between runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::scheduler {

// The final prompt and the titles (task_ledger::item_title) of the tracked
// tasks it shows, in ledger order; the heartbeat hands those titles to the
// ledger update after the reply.
struct LedgerInjection {
  std::string prompt;
  std::vector<std::string> titles;
};

// Appends the tracked-tasks block and the auto-close candidates block to
// `prompt`, each when its switch is on (ORV_HEARTBEAT_INJECT_LEDGER, on
// unless "0", "no", "off" or "false"; ORV_HEARTBEAT_AUTO_CLOSE_GREP, on at
// "1" or "true" in any case; both read once per process). The ledger is the
// one of `.orv/workspace` under `root`. Never fails: a failure leaves a
// block out.
LedgerInjection inject_task_ledger(std::string_view prompt, const std::filesystem::path& root);

// The output of `git rev-parse HEAD` in `root`, trimmed (possibly empty);
// none when git is missing, fails, or runs past 10 s.
std::optional<std::string> git_head(const std::filesystem::path& root);

// True when `git --version` starts and exits with 0 within 10 s.
bool git_available();

// A task title's keywords in order: its white-space words trimmed of
// non-alphanumeric characters at both ends (case kept), of at least 4 bytes,
// and not one of the stop words.
std::vector<std::string> task_keywords(std::string_view title);

// True when the one-line commit contains one of `keywords` (without regard
// to letter case) and one of its words is a completion word ("fixed",
// "added", ...). False when there are no keywords.
bool commit_closes_task(std::string_view commit_line, const std::vector<std::string>& keywords);

// The two process-wide switches of the step.
struct LedgerSwitches {
  bool inject_ledger = true;     // ORV_HEARTBEAT_INJECT_LEDGER
  bool auto_close_grep = false;  // ORV_HEARTBEAT_AUTO_CLOSE_GREP
};

// The switches as the two values read (nothing: unset) give them.
LedgerSwitches parse_ledger_switches(std::optional<std::string_view> inject_ledger,
                                     std::optional<std::string_view> auto_close_grep);

// The switches of this process: read from the environment at first use
// (safely under concurrent first use) and kept for the life of the process.
const LedgerSwitches& ledger_switches();

// inject_task_ledger under the given switches instead of the process's.
LedgerInjection inject_task_ledger_with(const LedgerSwitches& switches, std::string_view prompt,
                                        const std::filesystem::path& root);

}  // namespace orv::scheduler
