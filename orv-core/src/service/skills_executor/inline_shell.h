// Inline commands of a skill body: an exclamation mark and a command in
// backticks on one line, replaced by what the command prints. Skills may come
// from outside, so only a few programs run, each in a narrow form, without a
// shell, in the skill's folder, for at most 5 seconds.
//
// Pure except run_inline_command and expand_inline_commands, which start
// programs and block the calling thread until they end. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::skills_executor {

// How long one inline command may run before its process group is killed.
inline constexpr std::chrono::seconds kInlineCommandTimeout{5};

// The most bytes of a command's output kept in the text.
inline constexpr std::size_t kInlineOutputLimit = 4096;

// What stands in place of a command when commands are not run.
inline constexpr std::string_view kInlineShellOff =
    "[inline-shell error: inline commands are off for this caller]";

// Why the words of a command may not run, as the text that replaces it;
// nothing when they may. The first word must be one of pwd, git, date, echo,
// uname, whoami, hostname ("[inline-shell error: '{}' not in allowlist]").
// git takes only status, log, show, diff, rev-parse, describe or branch
// directly after it (branch only with --show-current, -a, -r, -v, --list),
// and never -c, -C, --git-dir, --work-tree, --exec-path, --output,
// --ext-diff or --textconv anywhere (also written with "=" or abbreviated);
// hostname takes no argument; date never sets the clock (-s, --set, -f,
// --file, or an operand that is no "+" format). A refused form is
// "[inline-shell error: '{program} {word}' not in allowlist]" with the first
// refused word.
std::optional<std::string> refused_inline_command(const std::vector<std::string>& words);

// The argument vector that runs allowed words: for git, the configuration
// that keeps a repository's own programs from running (core.fsmonitor off,
// core.hooksPath /dev/null, no signature checks, submodules not entered,
// and every filter driver in `filter_drivers` emptied) before the
// subcommand, and --no-ext-diff --no-textconv after log, show and diff.
std::vector<std::string> inline_command_argv(const std::vector<std::string>& words,
                                             const std::vector<std::string>& filter_drivers = {});

// The filter drivers the configuration seen in `dir` names
// ("filter.<driver>.<key>"), in order, each once; nothing when git cannot
// say. Reading configuration runs none of its programs.
Result<std::vector<std::string>> git_filter_drivers(const std::filesystem::path& dir);

// The result of one command run in `dir`: "" for no words; a refusal text;
// "[inline-shell error: {}]" when it cannot start; "[inline-shell error:
// timeout after 5s]"; "[inline-shell error: exit {}]" on a non-zero exit
// (output dropped); else standard output as valid UTF-8 without trailing
// white space, cut to 4096 bytes (never inside a character) and then
// "…[truncated]". Standard error is never shown.
std::string run_inline_command(std::string_view command, const std::filesystem::path& dir);

// `text` with every "!`command`" span (closing backtick before the line's
// end) replaced by its result, commands run one after another in text
// order, results not scanned again. With `run` false no command runs: a span
// with words becomes kInlineShellOff.
std::string expand_inline_commands(std::string_view text, const std::filesystem::path& dir,
                                   bool run = true);

}  // namespace orv::skills_executor
