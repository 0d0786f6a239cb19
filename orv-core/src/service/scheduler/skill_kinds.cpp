// The skill and script kinds; see skill_kinds.h.
#include "scheduler/skill_kinds.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "scheduler/after_run.h"
#include "scheduler/command_kind.h"
#include "scheduler/kinds.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::scheduler {
namespace {

using json = nlohmann::json;

// Runs scheduled skill and script tasks as child processes and turns the way the child ended into
// a recorded outcome. Both runners open the run record first, start the child under the task's
// time limit and finish through after_run, even when the child could not be started. A script
// payload is first read into a call or a reason for rejection, and a rejected one starts no child.
// The presence of output_chars decides success: it is set only after a successful exit, and
// otherwise the message doubles as the reason.
constexpr std::string_view kExpected =
    "{\"server_name\":\u2026,\"script_name\":\u2026}";

// Caps the seconds so that the conversion to milliseconds cannot overflow: the largest value let
// through, 9223372036854 s, becomes about 9.2e15 ms, which still leaves a factor of 1000 to spare.
std::chrono::milliseconds child_limit(const KindContext& ctx) {
  const std::uint64_t max_secs = std::numeric_limits<std::int64_t>::max() / 1000 / 1000;
  return std::chrono::seconds(std::min(ctx.time_limit_secs, max_secs));
}

// The first member of the pair that is present decides; a blank or
// non-string value counts as missing.
std::optional<std::string> named_text(const json& obj, const char* first, const char* second) {
  auto it = obj.find(first);
  if (it == obj.end()) it = obj.find(second);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  const std::string_view t = util::trim(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Invalid UTF-8 inside a string is replaced; the library's default handler would throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Decoded standard output length, counting what passed the capture cap.
std::int64_t out_bytes(const process::BoundedOutput& ran) {
  // The size is in bytes, so "héllo" counts as 6 although the messages say chars.
  return static_cast<std::int64_t>(util::to_valid_utf8(ran.out).size() + ran.out_dropped);
}

}  // namespace

std::string skill_name(std::string_view payload) {
  auto words = util::white_space_words(payload);
  if (words.empty()) return std::string(payload);
  return std::string(words.front());
}

ScriptPayload read_script_payload(std::string_view payload) {
  ScriptPayload out;
  const std::string_view trimmed = util::trim(payload);
  if (trimmed.empty()) {
    out.rejected = fmt::format("payload is empty; expected {}", kExpected);
    return out;
  }
  std::optional<std::string> server, script;
  std::string params = "{}";
  // Whatever parses as JSON stays in this branch, even a bare string or number; a non-object then
  // leaves both names empty and is rejected below.
  if (auto parsed = util::parse_json(trimmed)) {
    if (parsed->is_object()) {
      server = named_text(*parsed, "server_name", "server");
      script = named_text(*parsed, "script_name", "script");
      auto p = parsed->find("params");
      if (p == parsed->end()) p = parsed->find("args");
      // A present null is kept as "null"; only a missing key leaves the default "{}".
      if (p != parsed->end()) params = dump(*p);
    }
  } else {
    const auto words = util::white_space_words(trimmed);
    std::size_t cut = trimmed.size();
    // The word's length serves as an offset only if the word starts where the text does, hence the
    // pointer comparison.
    if (!words.empty() && words.front().data() == trimmed.data()) cut = words.front().size();
    // The first slash or the end of the first word cuts, whichever comes earlier. "files/nightly
    // cleanup" cuts at 5 and drops the slash; "files a/b" also cuts at 5, on the space, so the
    // script is "a/b".
    cut = std::min(cut, trimmed.find('/') == std::string_view::npos ? trimmed.size()
                                                                    : trimmed.find('/'));
    const std::string_view before = util::trim(trimmed.substr(0, cut));
    const std::string_view after =
        cut < trimmed.size() ? util::trim(trimmed.substr(cut + (trimmed[cut] == '/' ? 1 : 0)))
                             : std::string_view{};
    if (!before.empty()) server = std::string(before);
    if (!after.empty()) script = std::string(after);
  }
  const std::string p = util::quoted(trimmed);
  // The server is checked first, so a payload with a script but no server also gets the "names no
  // script" wording.
  if (!server) {
    out.rejected = fmt::format(
        "payload {} names no script \u2014 expected \"<server> <script>\" or {}", p, kExpected);
  } else if (!script) {
    out.rejected = fmt::format(
        "payload {} names a server but no script \u2014 expected \"<server> <script>\" or {}", p,
        kExpected);
  } else {
    out.call = ScriptCall{*server, *script, params};
  }
  return out;
}

std::string script_arguments(const ScriptCall& call) {
  json args = json::object();
  args["server_name"] = call.server;
  args["script_name"] = call.script;
  auto params = util::parse_json(call.params_json);
  args["params"] = params ? *params : json::object();
  return dump(args);
}

void run_skill_task(const KindContext& ctx) {
  const std::string name = skill_name(ctx.payload);
  if (env::is_set("DEBUG")) std::fprintf(stderr, "[scheduler] skill invoke: %s\n", name.c_str());
  const auto run_id = open_run(ctx);
  KindOutcome out;
  // The child gets the whole payload as one argument; the name is used only in messages.
  auto ran = run_task_child(ctx, {"brain", "/skill " + ctx.payload}, child_limit(ctx), true);
  if (!ran) {
    out.message = fmt::format("skill {} spawn failed: {}", name, ran.error().message());
  } else if (ran->timed_out) {
    // Checked before the exit status, so a child that ran out of time is reported as a timeout and
    // not by its exit code.
    out.message = fmt::format("skill {} timeout after {}s", name, ctx.time_limit_secs);
  } else if (ran->status.success()) {
    out.output_chars = out_bytes(*ran);
    out.message = fmt::format("ok (skill {}, {} chars)", name, *out.output_chars);
  } else {
    out.message = fmt::format("skill {} exit {}", name, ran->status.code);
  }
  out.status = out.output_chars ? run_status::did_the_job : run_status::could_not;
  if (!out.output_chars) out.reason = out.message;
  out.log_meta = R"({"skill":true})";
  out.run_meta = out.log_meta;
  after_run(ctx, run_id, out);
}

void run_script_task(const KindContext& ctx) {
  if (env::is_set("DEBUG"))
    std::fprintf(stderr, "[scheduler] script invoke: %s\n", ctx.payload.c_str());
  const auto run_id = open_run(ctx);
  KindOutcome out;
  const ScriptPayload read = read_script_payload(ctx.payload);
  if (!read.call) {
    out.message = "script payload rejected: " + read.rejected;
  } else {
    auto ran = run_task_child(
        ctx, {"call", "orv-script-executor", "execute_script", script_arguments(*read.call)},
        child_limit(ctx), false);
    if (!ran) {
      out.message = fmt::format("script spawn failed: {}", ran.error().message());
    } else if (ran->timed_out) {
      out.message = fmt::format("script timeout after {}s", ctx.time_limit_secs);
    } else if (ran->status.success()) {
      out.output_chars = out_bytes(*ran);
      out.message = fmt::format("ok (script, {} chars)", *out.output_chars);
    } else {
      out.message = fmt::format("script exit {}", ran->status.code);
    }
  }
  // This tests presence, not size: a silent script has output_chars 0 and still did the job.
  out.status = out.output_chars ? run_status::did_the_job : run_status::could_not;
  if (!out.output_chars) out.reason = out.message;
  out.log_meta = R"({"script":true})";
  out.run_meta = out.log_meta;
  after_run(ctx, run_id, out);
}

}  // namespace orv::scheduler
