// The one-shot Claude call; see claude_json.h.
#include "board_llm/claude_json.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "board_spawn/child_env.h"
#include "board_spawn/claude_program.h"
#include "process/bounded_run.h"
#include "process/spawn.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/scratch_folder.h"
#include "util/text.h"

namespace orv::board {
namespace fs = std::filesystem;
namespace {

// Far above any envelope the program writes; what passes it is counted,
// so the exit text still shows the whole length.
constexpr std::size_t kStreamCap = 16 * 1024 * 1024;
// Counted in characters, not bytes, and applied to stderr and stdout separately.
constexpr std::size_t kExitExcerptChars = 400;
constexpr std::size_t kAnswerExcerptChars = 200;


// The signal is looked at first, so a code is shown only for a child that no signal ended. A
// negative code is printed as its unsigned bit pattern: -1 becomes 0xffffffff.
std::string status_text(const process::ExitStatus& status) {
  if (status.signal != 0) return fmt::format("signal: {}", status.signal);
  if (status.code < 0) return fmt::format("exit code: {:#x}", static_cast<unsigned>(status.code));
  return fmt::format("exit code: {}", status.code);
}

// Repairs the bytes before cutting, because child output may be invalid UTF-8 and the limit counts
// whole characters; a two-byte "é" uses one of them.
std::string excerpt(std::string_view bytes, std::size_t chars) {
  return util::first_chars(util::to_valid_utf8(bytes), chars);
}

}  // namespace

std::string llm_model() {
  auto value = env::get("ORV_BOARD_LLM_MODEL");
  return value ? *value : std::string(kDefaultLlmModel);
}

bool llm_use_api_key() {
  auto value = env::get("ORV_BOARD_USE_API_KEY");
  return value && (*value == "1" || util::ascii_iequals(*value, "true"));
}

std::chrono::seconds llm_timeout() {
  auto value = env::get("ORV_BOARD_LLM_TIMEOUT_SECS");
  if (!value) return kDefaultLlmTimeout;
  auto secs = util::parse_u64(util::trim(*value));
  // The upper bound is 604800 s, itself accepted. 604801 falls back to 300 rather than being
  // clamped, and the bound keeps the cast below and the later conversion to milliseconds in range.
  if (!secs || *secs == 0 || *secs > 7ULL * 24 * 3600) return kDefaultLlmTimeout;
  return std::chrono::seconds(static_cast<std::int64_t>(*secs));
}

std::string strip_json_fence(std::string_view answer) {
  const std::string_view trimmed = util::trim(answer);
  // Only a fence that wraps the whole answer is taken off.
  if (!trimmed.starts_with("```")) return std::string(trimmed);
  return std::string(util::strip_code_fence(trimmed));
}

// The parser's message stays as the cause, with the excerpt as context above it, so message()
// shows the answer and the chain shows why it failed.
Error answer_parse_error(std::string_view answer, std::string parser_message) {
  return Error(std::move(parser_message))
      .context(fmt::format("parse JSON from claude response (first 200 chars: {})",
                           excerpt(answer, kAnswerExcerptChars)));
}

Result<std::string> claude_answer(std::string_view prompt) {
  const std::string program = spawn::find_claude_bin();
  const std::string model = llm_model();
  // Read once, so the limit given to the child and the number in the timeout error agree.
  const auto timeout = llm_timeout();

  // Held until the function returns, so the child's working folder outlasts the run and goes on
  // every return path.
  auto folder = util::ScratchFolder::make("orv-board-llm-");
  if (!folder) return fail(folder.error());

  process::SpawnOptions options;
  // The prompt is not an argument; run_bounded receives it below for the child's standard input.
  options.argv = {program, "-p", "--model", model, "--output-format", "json"};
  options.program = program;
  options.cwd = folder->path();
  options.env = spawn::child_env_changes();
  // nullopt takes the variable out of the child's environment, whereas an empty string would leave
  // it set.
  if (!llm_use_api_key()) options.env.push_back({"ANTHROPIC_API_KEY", std::nullopt});
  options.in = process::Stdio::pipe;
  options.register_child = true;
  options.die_with_parent = true;

  process::RunLimits limits;
  limits.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  limits.stream_cap = kStreamCap;
  auto run = process::run_bounded(std::move(options), limits, prompt);
  if (!run) {
    return fail(run.error().context(fmt::format(
        "spawning `{} -p` — is the Claude CLI installed? Set CLAUDE_BIN=/path/to/claude in .env "
        "if it's in a non-standard location.",
        program)));
  }
  // Tested before the exit status, so a child ended at the limit is reported as a timeout and not
  // as a failed exit.
  if (run->timed_out) return fail(fmt::format("claude -p timed out after {} s", timeout.count()));

  if (!run->status.success()) {
    // Adds the dropped bytes back, so the sizes give the full length even when a stream passed the
    // cap.
    return fail(fmt::format(
        "claude -p exited {} (stderr {} bytes: {}, stdout {} bytes: {})", status_text(run->status),
        run->err.size() + run->err_dropped, excerpt(run->err, kExitExcerptChars),
        run->out.size() + run->out_dropped, excerpt(run->out, kExitExcerptChars)));
  }

  return read_envelope(run->out);
}

Result<std::string> read_envelope(std::string_view output) {
  // The whole output must be one JSON document; text after the closing brace is a parse error.
  auto envelope = util::parse_json(output);
  if (!envelope) return fail(envelope.error().context("parse claude -p envelope"));
  const nlohmann::json& doc = *envelope;
  if (!doc.is_object()) return fail("no `result` field in claude -p output");
  auto result = doc.find("result");
  // Only a string will do: null, a number or an object gives the same error as an absent member.
  // Other members, such as "is_error", are not consulted.
  if (result == doc.end() || !result->is_string())
    return fail("no `result` field in claude -p output");
  return strip_json_fence(result->get_ref<const std::string&>());
}

}  // namespace orv::board
