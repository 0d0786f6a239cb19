// Inline commands of a skill body; see inline_shell.h.
#include "skills_executor/inline_shell.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "process/bounded_run.h"
#include "util/text.h"

namespace orv::skills_executor {
namespace {

using namespace std::string_view_literals;

constexpr std::array kAllowedPrograms = {"pwd"sv,  "git"sv,    "date"sv,    "echo"sv,
                                         "uname"sv, "whoami"sv, "hostname"sv};
constexpr std::array kGitSubcommands = {"status"sv,   "log"sv,      "show"sv,  "diff"sv,
                                        "rev-parse"sv, "describe"sv, "branch"sv};
constexpr std::array kGitBranchWords = {"--show-current"sv, "-a"sv, "-r"sv, "-v"sv, "--list"sv};
// Options that point git at another repository or program, or write files.
constexpr std::array kGitRefusedLong = {"--git-dir"sv,  "--work-tree"sv, "--exec-path"sv,
                                        "--output"sv,   "--ext-diff"sv,  "--textconv"sv};
constexpr std::array kDateRefusedLong = {"--set"sv, "--file"sv};
// The subcommands that take --no-ext-diff and --no-textconv.
constexpr std::array kGitDiffing = {"log"sv, "show"sv, "diff"sv};

// Kept per stream while the command runs; far above what the text keeps, so
// a cut is always noticed.
constexpr std::size_t kStreamCap = 256 * 1024;

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view word) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

// A long option in `set`, written whole, with "=value", or as the
// abbreviation the program's option parser would accept ("--out").
template <std::size_t N>
bool names_long_option(const std::array<std::string_view, N>& set, std::string_view word) {
  if (!word.starts_with("--")) return false;
  const std::string_view name = word.substr(0, word.find('='));
  if (name.size() < 3) return false;  // "--" ends the options
  return std::any_of(set.begin(), set.end(),
                     [&](std::string_view option) { return option.starts_with(name); });
}

bool git_refused_anywhere(std::string_view word) {
  // -c and -C, also with their value attached ("-cx=y").
  if (word.size() >= 2 && word[0] == '-' && (word[1] == 'c' || word[1] == 'C')) return true;
  return names_long_option(kGitRefusedLong, word);
}

std::string refusal(std::string_view program, std::string_view word) {
  return fmt::format("[inline-shell error: '{} {}' not in allowlist]", program, word);
}

std::optional<std::string> refused_git(const std::vector<std::string>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    bool refused = git_refused_anywhere(word);
    if (i == 1) refused = refused || !among(kGitSubcommands, word);
    else if (words[1] == "branch") refused = refused || !among(kGitBranchWords, word);
    if (refused) return refusal("git", word);
  }
  return std::nullopt;
}

// date's short options that take a value: the rest of the cluster, or the
// next word, is that value.
bool date_takes_value(char option) { return option == 'd' || option == 'r'; }

std::optional<std::string> refused_date(const std::vector<std::string>& words) {
  bool value_next = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (value_next) {
      value_next = false;
      if (!word.starts_with('-')) continue;
    }
    if (word.starts_with("--")) {
      if (names_long_option(kDateRefusedLong, word)) return refusal("date", word);
      const std::string_view name = word.substr(0, word.find('='));
      if (word.find('=') == std::string_view::npos && name.size() >= 3 &&
          (std::string_view("--date").starts_with(name) ||
           std::string_view("--reference").starts_with(name)))
        value_next = true;
      continue;
    }
    if (word.starts_with('-') && word.size() > 1) {
      for (std::size_t k = 1; k < word.size(); ++k) {
        const char option = word[k];
        if (option == 's' || option == 'f') return refusal("date", word);
        // -I takes its format attached; the rest of the cluster is a value.
        if (option == 'I') break;
        if (date_takes_value(option)) {
          value_next = k + 1 == word.size();
          break;
        }
      }
      continue;
    }
    // An operand other than a "+" format sets the clock.
    if (!word.starts_with('+')) return refusal("date", word);
  }
  return std::nullopt;
}

std::vector<std::string> split_words(std::string_view command) {
  std::vector<std::string> words;
  for (const std::string_view w : util::white_space_words(command)) words.emplace_back(w);
  return words;
}

// Standard output as the text shows it: valid UTF-8, trailing white space
// removed, at most kInlineOutputLimit bytes.
std::string shown_output(const process::BoundedOutput& run) {
  std::string text = util::to_valid_utf8(run.out);
  const std::string_view trimmed = util::trim(text);
  if (trimmed.empty()) {
    text.clear();
  } else {
    text.resize(static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
  }
  if (text.size() <= kInlineOutputLimit && run.out_dropped == 0) return text;
  std::string cut(util::utf8_prefix(text, kInlineOutputLimit));
  cut += "…[truncated]";
  return cut;
}

}  // namespace

std::optional<std::string> refused_inline_command(const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  const std::string_view program = words[0];
  if (!among(kAllowedPrograms, program))
    return fmt::format("[inline-shell error: '{}' not in allowlist]", program);
  if (program == "git") return refused_git(words);
  if (program == "hostname" && words.size() > 1) return refusal("hostname", words[1]);
  if (program == "date") return refused_date(words);
  return std::nullopt;
}

std::vector<std::string> inline_command_argv(const std::vector<std::string>& words,
                                             const std::vector<std::string>& filter_drivers) {
  if (words.empty() || words[0] != "git") return words;
  std::vector<std::string> argv = {"git",
                                   "-c", "core.fsmonitor=false",
                                   "-c", "core.hooksPath=/dev/null",
                                   "-c", "log.showSignature=false",
                                   "-c", "gpg.program=false",
                                   "-c", "diff.ignoreSubmodules=all"};
  // A driver named in the repository's own .gitattributes would run its
  // program while status or diff read the working files; an empty command
  // is no filter at all.
  for (const std::string& driver : filter_drivers) {
    for (const char* key : {"clean", "smudge", "process"}) {
      argv.emplace_back("-c");
      argv.push_back(fmt::format("filter.{}.{}=", driver, key));
    }
    argv.emplace_back("-c");
    argv.push_back(fmt::format("filter.{}.required=false", driver));
  }
  if (words.size() > 1) {
    argv.push_back(words[1]);
    if (among(kGitDiffing, words[1])) {
      argv.emplace_back("--no-ext-diff");
      argv.emplace_back("--no-textconv");
    }
    argv.insert(argv.end(), words.begin() + 2, words.end());
  }
  return argv;
}

namespace {

// One program run as every inline command runs: in `dir`, standard input
// closed, its process group killed with this process or past the time limit,
// each stream kept up to kStreamCap. git gets the environment that keeps the
// system configuration, optional locks and the pager out.
Result<process::BoundedOutput> run_in(std::vector<std::string> argv, const std::filesystem::path& dir) {
  process::SpawnOptions options;
  const bool git = !argv.empty() && argv[0] == "git";
  options.argv = std::move(argv);
  options.cwd = dir;
  options.in = process::Stdio::null;
  options.register_child = true;
  options.die_with_parent = true;
  if (git) options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_PAGER", "cat"}};
  process::RunLimits limits;
  limits.time_limit = kInlineCommandTimeout;
  limits.stream_cap = kStreamCap;
  return process::run_bounded(std::move(options), limits);
}

}  // namespace

Result<std::vector<std::string>> git_filter_drivers(const std::filesystem::path& dir) {
  auto run = run_in({"git", "config", "--name-only", "--get-regexp", "^filter\\."}, dir);
  if (!run) return std::unexpected(run.error());
  if (run->timed_out) return fail("git config timed out");
  // Exit 1: no such key, so no driver.
  if (run->status.code == 1) return std::vector<std::string>{};
  if (!run->status.success()) return fail(fmt::format("git config exit {}", run->status.code));
  std::vector<std::string> drivers;
  for (std::string_view name : util::white_space_words(run->out)) {
    const std::size_t last = name.rfind('.');
    if (!name.starts_with("filter.") || last == std::string::npos || last <= 7) continue;
    std::string driver(name.substr(7, last - 7));
    if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end())
      drivers.push_back(std::move(driver));
  }
  return drivers;
}

std::string run_inline_command(std::string_view command, const std::filesystem::path& dir) {
  const std::vector<std::string> words = split_words(command);
  if (words.empty()) return {};
  if (auto refused = refused_inline_command(words)) return *refused;

  std::vector<std::string> filter_drivers;
  if (words[0] == "git") {
    auto drivers = git_filter_drivers(dir);
    if (!drivers) return fmt::format("[inline-shell error: {}]", drivers.error().message());
    // A driver whose name holds "=" cannot be emptied through -c.
    for (const std::string& driver : *drivers)
      if (driver.find('=') != std::string::npos)
        return "[inline-shell error: a filter driver of this repository cannot be switched off]";
    filter_drivers = std::move(*drivers);
  }
  auto run = run_in(inline_command_argv(words, filter_drivers), dir);
  if (!run) return fmt::format("[inline-shell error: {}]", run.error().chain());
  if (run->timed_out)
    return fmt::format("[inline-shell error: timeout after {}s]", kInlineCommandTimeout.count());
  if (!run->status.success())
    return fmt::format("[inline-shell error: exit {}]", run->status.code);
  return shown_output(*run);
}

std::string expand_inline_commands(std::string_view text, const std::filesystem::path& dir,
                                   bool run) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '!' && i + 2 < text.size() && text[i + 1] == '`') {
      const std::size_t start = i + 2;
      const std::size_t end = text.find_first_of("`\n", start);
      if (end != std::string_view::npos && text[end] == '`') {
        const std::string_view command = text.substr(start, end - start);
        if (run) {
          out += run_inline_command(command, dir);
        } else if (!util::white_space_words(command).empty()) {
          out += kInlineShellOff;
        }
        i = end + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace orv::skills_executor
