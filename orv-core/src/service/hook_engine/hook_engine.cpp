// The hook engine: which hooks of an event apply, running each one as "sh -c"
// with the context on its standard input, and folding their answers.
#include "hook_engine/hook_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "config/json_record.h"
#include "db/database.h"
#include "process/bounded_run.h"
#include "project/output.h"
#include "util/secret_names.h"
#include "util/text.h"

namespace orv::hook_engine {
namespace {

namespace jr = config::json_record;
using Clock = std::chrono::steady_clock;

// A hook that does not end by its limit gets this long after SIGTERM before
// its process group is killed.
constexpr std::chrono::seconds kTermGrace{2};
// Limits past this are as good as none; keeps the deadline arithmetic in range.
constexpr std::uint64_t kLongestLimitSeconds = 10ull * 365 * 24 * 3600;

std::string json_text(const nlohmann::json& value) {
  // Text that is not UTF-8 is written with U+FFFD rather than failing the run.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void warn(std::string_view text) { project::print_error_text(text); }

// The path a file_path matcher looks at: "file_path", else "path".
const nlohmann::json* argument_path(const HookContext& context) {
  // The pointer returned refers into the context's own arguments, so it is valid only while the
  // context lives and is unchanged.
  if (!context.arguments || !context.arguments->is_object()) return nullptr;
  const auto& args = *context.arguments;
  // A "file_path" key wins whatever its type. With {"file_path": 5, "path": "src/"} the number is
  // returned, and hook_matches then refuses it without looking at "path".
  if (auto it = args.find("file_path"); it != args.end()) return &*it;
  if (auto it = args.find("path"); it != args.end()) return &*it;
  return nullptr;
}

bool name_matches(const std::optional<std::string>& name, std::string_view value) {
  // Even "*" needs the context to carry a name.
  return name && (value == "*" || *name == value);
}

// A hook's answer from its standard output: a HookResult object, nothing else.
std::optional<HookResult> answer_object(std::string_view out) {
  // read_result also accepts the array form, so this test of the first character is what keeps
  // printed text such as [true, "r"] as plain output.
  const auto first = out.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || out[first] != '{') return std::nullopt;
  auto read = read_result(out);
  if (!read) return std::nullopt;
  return *std::move(read);
}

// What a finished hook said: its JSON answer, or its exit code and output.
HookResult read_answer(const process::BoundedOutput& run) {
  const std::string out = util::to_valid_utf8(run.out);
  const std::string err = util::to_valid_utf8(run.err);
  // A JSON answer outranks the exit code: a hook that prints {"blocked": false} and exits with 1
  // does not block.
  if (auto answer = answer_object(out)) return *std::move(answer);
  HookResult result;
  if (!out.empty()) result.output = out;
  // On success, standard error is ignored. On failure the output collected above is still returned
  // beside the reason.
  if (run.status.success()) return result;
  result.blocked = true;
  if (!err.empty()) {
    result.reason = err;
  } else if (run.status.signal != 0) {
    result.reason = "exit code None";
  } else {
    result.reason = fmt::format("exit code Some({})", run.status.code);
  }
  return result;
}

// The system's own text of a failure: the innermost cause.
std::string system_text(const Error& error) {
  return error.causes().empty() ? error.message() : error.causes().back();
}

// Runs one command hook: its answer, or the error that stopped it.
Result<HookResult> run_one(const db::HookRecord& hook, const std::string& input) {
  // A timeout of 0 is a real value and stays 0; the default replaces just an absent one.
  const std::uint64_t limit = parse_hook_config(hook).timeout.value_or(kDefaultTimeoutSeconds);
  process::SpawnOptions options;
  options.argv = {"sh", "-c", hook.hook_command};
  // A name paired with nullopt is removed from the hook's environment rather than set to an empty
  // value.
  for (auto name : util::withheld_child_variables())
    options.env.push_back({std::string(name), std::nullopt});
  options.register_child = true;
  const process::RunLimits limits{
      .time_limit = std::chrono::seconds(std::min(limit, kLongestLimitSeconds)),
      .stream_cap = kOutputCap,
      .term_grace = kTermGrace,
  };
  auto run = process::run_bounded(std::move(options), limits, input);
  if (!run) {
    // This depends on the wording of run_bounded's errors: if the "start " prefix changed there, a
    // shell that could not start would be reported as "wait failed".
    const bool not_started = run.error().message().starts_with("start ");
    return fail((not_started ? "spawn failed: " : "wait failed: ") + system_text(run.error()));
  }
  // The message gives the configured limit, not the capped one.
  if (run->timed_out) return fail(fmt::format("timed out after {}s", limit));
  return read_answer(*run);
}

std::optional<std::string> joined(const std::vector<std::string>& outputs) {
  // No outputs at all gives nullopt, which callers can tell from an output that is empty text.
  if (outputs.empty()) return std::nullopt;
  std::string out = outputs.front();
  for (std::size_t i = 1; i < outputs.size(); ++i) out += "\n" + outputs[i];
  return out;
}

}  // namespace

std::string write_context(const HookContext& c) {
  // The object is put together by hand because nlohmann::json sorts its keys, which would lose the
  // field order. The event name is written unconditionally, so each later field can start with a
  // comma.
  std::string out = "{\"event_name\":" + json_text(c.event_name);
  const auto text = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) out += fmt::format(",\"{}\":{}", key, json_text(*value));
  };
  const auto value = [&](std::string_view key, const std::optional<nlohmann::json>& v) {
    if (v) out += fmt::format(",\"{}\":{}", key, json_text(*v));
  };
  text("server_name", c.server_name);
  text("tool_name", c.tool_name);
  value("arguments", c.arguments);
  value("result", c.result);
  text("error", c.error);
  text("query", c.query);
  return out + "}";
}

Result<HookContext> read_context(std::string_view text) { return jr::read_text<HookContext>(text); }
Result<HookConfig> read_config(std::string_view text) { return jr::read_text<HookConfig>(text); }
Result<HookResult> read_result(std::string_view text) { return jr::read_text<HookResult>(text); }

HookConfig parse_hook_config(const db::HookRecord& hook) {
  if (!hook.hook_config) return {};
  auto read = read_config(*hook.hook_config);
  // One bad value discards the whole config: {"timeout": 2.5, "blocking": true} gives a hook that
  // does not block on failure.
  return read ? *read : HookConfig{};
}

bool hook_matches(const db::HookRecord& hook, const HookContext& context) {
  if (hook.enabled == 0) return false;
  // A matcher with either half missing restricts nothing, even when the type is one that would not
  // be recognised.
  if (!hook.matcher_type || !hook.matcher_value) return true;
  const std::string& type = *hook.matcher_type;
  const std::string& value = *hook.matcher_value;
  if (type == "*") return true;
  if (type == "server_name") return name_matches(context.server_name, value);
  if (type == "tool_name") return name_matches(context.tool_name, value);
  if (type == "file_path") {
    const nlohmann::json* path = argument_path(context);
    if (!path || !path->is_string()) return false;
    // Plain substring search, so "*.rs" is looked for literally, and "*" accepts any path that is
    // text.
    return value == "*" || path->get_ref<const std::string&>().find(value) != std::string::npos;
  }
  // An unknown matcher type applies to nothing, so a misspelt type turns the hook off.
  return false;
}

std::unique_ptr<HookEngine> HookEngine::new_(std::shared_ptr<db::Database> db) {
  return with_clock(std::move(db), [] { return Clock::now(); });
}

std::unique_ptr<HookEngine> HookEngine::with_clock(std::shared_ptr<db::Database> db,
                                                   MonotonicClock clock) {
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<HookEngine>(new HookEngine(std::move(db), std::move(clock)));
}

// Members are initialised in the order the class declares them, so clock_ has to stay declared
// before loaded_at_, which calls it.
HookEngine::HookEngine(std::shared_ptr<db::Database> db, MonotonicClock clock)
    : db_(std::move(db)),
      clock_(std::move(clock)),
      generation_(HOOKS_GENERATION.load()),
      loaded_at_(clock_()) {}

std::vector<db::HookRecord> HookEngine::hooks_for(std::string_view event_name) {
  // Read before the query, so a change that lands during the load leaves the stored number behind
  // and the next call loads again.
  const std::uint64_t now_generation = HOOKS_GENERATION.load();
  const std::string key(event_name);
  if (now_generation != generation_) {
    // The counter does not say which event changed, so the lists of all events go.
    cache_.clear();
    generation_ = now_generation;
  } else if (clock_() - loaded_at_ < kFreshness) {
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  std::vector<db::HookRecord> hooks;
  if (auto loaded = db_->hooks_for_event(event_name)) {
    hooks = *std::move(loaded);
  } else {
    // The empty list is cached below like any other, so a failed load is not retried until the
    // cache ages or the counter moves.
    warn(fmt::format("[hook_engine] failed to load hooks for {}: {}\n", event_name,
                     loaded.error().chain()));
  }
  cache_[key] = hooks;
  // One load time serves all events, so loading one list also makes the others count as fresh.
  loaded_at_ = clock_();
  generation_ = now_generation;
  return hooks;
}

HookResult run_hooks(HookEngine& engine, std::string_view event_name, const HookContext& context) {
  std::vector<db::HookRecord> hooks = engine.hooks_for(event_name);
  // Erasing keeps the order of the remaining rows, on which the order of running and of the joined
  // outputs depends.
  std::erase_if(hooks, [&](const db::HookRecord& h) { return !hook_matches(h, context); });
  if (hooks.empty()) return {};

  // Written once; each hook gets the same text, so no hook sees what an earlier one answered.
  const std::string input = write_context(context);
  std::vector<std::string> outputs;
  for (const auto& hook : hooks) {
    if (hook.hook_type != "command") {
      warn(fmt::format("[hook_engine] unsupported hook type '{}' for hook '{}'\n", hook.hook_type,
                       hook.name));
      continue;
    }
    auto answer = run_one(hook, input);
    if (!answer) {
      const std::string error = answer.error().message();
      warn(fmt::format("[hook_engine] hook '{}' error: {}\n", hook.name, error));
      // A hook that could not finish is skipped unless its config says it blocks; then the outputs
      // gathered so far go out with the failure.
      if (parse_hook_config(hook).blocking)
        return {true, fmt::format("hook '{}' failed: {}", hook.name, error), joined(outputs)};
      continue;
    }
    // Stored before the blocked test so that the blocking hook's own output is included: "a"
    // followed by a blocking "s" gives "a\ns".
    if (answer->output) outputs.push_back(*answer->output);
    if (answer->blocked) return {true, answer->reason, joined(outputs)};
  }
  return {false, std::nullopt, joined(outputs)};
}

}  // namespace orv::hook_engine
