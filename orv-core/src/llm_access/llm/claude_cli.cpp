// The Claude command-line provider: the process cap, the neutral folder and
// its project memory, the print-mode run and the reading of its outcome.
#include "llm/claude_cli.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "llm/child_wait.h"
#include "process/proc_stat.h"
#include "process/spawn.h"
#include "util/env.h"
#include "util/private_dir.h"
#include "util/text.h"

namespace orv::llm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrintPattern = "claude --print";
constexpr std::uint32_t kDefaultMaxProcs = 8;
constexpr std::uint32_t kMaxMaxProcs = 64;
// Short outputs of a successful run may still be the program's own account
// of a login or billing failure; longer ones, and JSON, are answers.
constexpr std::size_t kClassifiedOutputMax = 299;

constexpr std::string_view kNotAuthenticated =
    "claude CLI not authenticated — run `claude` then `/login` to re-authenticate (or pick a "
    "provider you have a key "
    "for in Settings)";
constexpr std::string_view kBilling =
    "claude CLI billing error (credit balance too low) — add Anthropic credit, sign in with a "
    "Claude Pro/Max "
    "subscription, or switch providers in Settings";

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  auto value = util::parse_u64(text);
  if (!value || *value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// Removes the Claude program's memory of the neutral folder's project, so
// one extraction never sees what an earlier one left there.
void clean_project_memory(const fs::path& neutral) {
  auto home = env::get("HOME");
  if (!home) return;
  const fs::path projects = fs::path(*home) / ".claude" / "projects";
  std::error_code ec;
  fs::path canonical = fs::canonical(neutral, ec);
  if (ec) canonical = neutral;
  for (const fs::path& p : {canonical, neutral}) {
    const fs::path memory = projects / claude_project_slug(p) / "memory";
    std::error_code exists_ec;
    if (fs::exists(memory, exists_ec)) {
      std::error_code remove_ec;
      fs::remove_all(memory, remove_ec);
    }
  }
}

}  // namespace

std::optional<std::uint32_t> claude_process_count() {
  std::error_code ec;
  if (!fs::is_directory("/proc/self", ec)) return std::nullopt;
  std::uint32_t count = 0;
  for (const auto& proc : process::list_processes()) {
    const auto argv = process::read_cmdline(proc.pid);
    if (argv.empty()) continue;
    std::string line = argv.front();
    for (std::size_t i = 1; i < argv.size(); ++i) line += ' ' + argv[i];
    if (contains(line, kPrintPattern)) ++count;
  }
  return count;
}

std::uint32_t max_claude_procs() {
  auto raw = env::get("ORV_MAX_CLAUDE_PROCS");
  if (!raw) return kDefaultMaxProcs;
  auto value = parse_u32(util::trim(*raw));
  if (!value) return kDefaultMaxProcs;
  if (*value == 0) return 1;
  return *value > kMaxMaxProcs ? kMaxMaxProcs : *value;
}

Result<fs::path> neutral_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  const fs::path folder = base / fmt::format("orv-extraction-neutral-{}", ::getuid());
  if (auto made = util::create_private_dir(folder))
    return fail(fmt::format("neutral folder {}: {}", util::path_text(folder), made.message()));
  // The folder is the child's working folder and the program reads what it
  // finds there: it must be this user's own real folder, not one another
  // user created first or a link to elsewhere.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return fail(
        fmt::format("neutral folder {}: {}", util::path_text(folder), std::strerror(errno)));
  if (S_ISLNK(st.st_mode))
    return fail(fmt::format("neutral folder {} is a link", util::path_text(folder)));
  if (!S_ISDIR(st.st_mode))
    return fail(fmt::format("neutral folder {} is not a folder", util::path_text(folder)));
  if (st.st_uid != ::getuid())
    return fail(fmt::format("neutral folder {} belongs to another user", util::path_text(folder)));
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return fail(
        fmt::format("neutral folder {}: {}", util::path_text(folder), std::strerror(errno)));
  return folder;
}

std::string claude_project_slug(const fs::path& path) {
  std::string slug = util::path_text(path);
  std::string out;
  out.reserve(slug.size());
  // One "-" per character, not per byte: the text is valid UTF-8 here.
  for (std::size_t i = 0; i < slug.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(slug[i]);
    if ((c & 0xC0) == 0x80) continue;
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += alnum ? static_cast<char>(c) : '-';
  }
  return out;
}

std::optional<std::string> classify_cli_error(std::string_view text) {
  const std::string lower = util::ascii_lower(text);
  static constexpr std::array<std::string_view, 9> kAuthWords{"401",
                                                              "authentication_error",
                                                              "invalid authentication",
                                                              "failed to authenticate",
                                                              "not authenticated",
                                                              "invalid api key",
                                                              "please log in",
                                                              "/login",
                                                              "claude auth login"};
  for (auto word : kAuthWords)
    if (contains(lower, word)) return std::string(kNotAuthenticated);
  if (contains(lower, "oauth") && contains(lower, "expired")) return std::string(kNotAuthenticated);
  for (auto word : {"credit balance", "too low to access", "insufficient_quota"})
    if (contains(lower, word)) return std::string(kBilling);
  return std::nullopt;
}

Reply claude_cli_complete(const MemoryConfig&, const ProviderRequest& request) {
  if (auto count = claude_process_count()) {
    const std::uint32_t limit = max_claude_procs();
    if (limit < *count)
      return fail(fmt::format(
          "{}: skipping claude extraction: {} claude processes already running (max {})",
          "claude_proc_cap_exceeded", *count, limit));
  }

  std::string text =
      request.system ? fmt::format("{}\n\n{}", *request.system, request.prompt) : request.prompt;

  auto folder = neutral_folder();
  if (!folder) return std::unexpected(folder.error());
  clean_project_memory(*folder);

  process::SpawnOptions options;
  options.argv = {"claude", "--print", "--model", request.model, "--no-session-persistence"};
  options.cwd = *folder;
  options.env = {{"CLAUDECODE", std::nullopt},
                 {"ANTHROPIC_API_KEY", std::nullopt},
                 {"ORV_HOOK_SUPPRESS", "1"}};
  options.in = options.out = options.err = process::Stdio::pipe;
  options.register_child = true;
  auto child = process::spawn(options);
  if (!child) return fail(child.error().chain());

  const std::uint64_t limit = request.timeout_secs;
  auto outcome = wait_child_output(std::move(*child), std::move(text), std::chrono::seconds(limit));
  if (!outcome)
    return fail(fmt::format("claude CLI timed out after {}s (extraction skipped)", limit));
  if (!*outcome) return fail(fmt::format("claude CLI wait: {}", outcome->error().chain()));

  const process::Output& done = **outcome;
  const std::string out = util::to_valid_utf8(done.out);
  const std::string err = util::to_valid_utf8(done.err);
  if (done.status.code != 0 || done.status.signal != 0) {
    if (auto message = classify_cli_error(fmt::format("{}\n{}", err, out))) return fail(*message);
    const std::string_view detail = util::trim(err).empty() ? util::trim(out) : util::trim(err);
    return fail(fmt::format("claude CLI error (exit {}): {}", done.status.code, detail));
  }

  const std::string_view trimmed = util::trim(out);
  if (trimmed.size() <= kClassifiedOutputMax && !trimmed.starts_with('{') &&
      !trimmed.starts_with('[') && !trimmed.starts_with("```")) {
    if (auto message = classify_cli_error(trimmed)) return fail(*message);
  }
  return out;
}

}  // namespace orv::llm
