// The heartbeat kind: gates, prompt, change detection, the gateway turn
// with its retry and local fallback, the verdict on the reply and the
// records it keeps itself (three of its endings record less than a run).
#include "scheduler/heartbeat_run.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include "daemon/heartbeat_directive.h"
#include "db/database.h"
#include "db/scheduled_tasks.h"
#include "gateway/base_url.h"
#include "heartbeat/directive.h"
#include "run_state/run_state.h"
#include "scheduler/after_run.h"
#include "scheduler/command_kind.h"
#include "scheduler/gateway_endpoints.h"
#include "scheduler/heartbeat_post.h"
#include "scheduler/heartbeat_state.h"
#include "scheduler/kinds.h"
#include "scheduler/ledger_step.h"
#include "scheduler/notify_kind.h"
#include "scheduler/preflight.h"
#include "scheduler/report_check.h"
#include "scheduler/run_records.h"
#include "scheduler/schedule_text.h"
#include "scheduler/skill_run_kind.h"
#include "task_ledger/task_ledger.h"
#include "task_ledger/update.h"
#include "user_time/user_time.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::scheduler {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Carries one heartbeat tick from its gates to its records. The entry point passes the gates,
// takes a lock, builds the prompt and reads the failure count, then stops as auto-disabled, sends
// an idle pulse when the fingerprint has not changed, or makes a full run. A full run posts to the
// gateway, retries once, falls back to a local child, grades the outcome and records it. The
// failure count, idle count and fingerprint are stored per project root and steer later ticks, so
// they are read and written while the lock guard is in scope.
constexpr std::string_view kConversation = "orv-heartbeat";
constexpr std::string_view kDefaultHours = "09:00-17:00";

// Held in milliseconds, and atomic so that the setter can be called while another thread runs a
// heartbeat.
std::atomic<std::int64_t> retry_pause_ms{5000};

// Text and newline go out in one write, so that output from another thread does not land between
// them.
void line(std::string_view text) {
  const std::string out = std::string(text) + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

void debug(std::string_view text) {
  if (env::is_set("DEBUG")) line(text);
}

// The view points into the argument. `view(env_value(...))` works because the temporary lives
// until the end of the full expression; a result stored from such a call would dangle.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

std::optional<std::string> env_value(std::string_view name) { return env::get(name); }

std::uint32_t env_u32(std::string_view name, std::uint32_t fallback) {
  const auto value = env_value(name);
  return heartbeat_u32_value(view(value), fallback);
}

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The gates' ending: the next run from the tick's start and the current
// time as the last run, for a repeating task; nothing else is recorded and
// a task that cannot be read or re-timed is left as it is.
void skip_and_reschedule(const KindContext& ctx) {
  db::Database& core = *ctx.core;
  auto info = core.get_task_recurrence(ctx.row.id);
  if (!info || info->one_shot != 0) return;
  const auto start = std::chrono::time_point_cast<std::chrono::nanoseconds>(ctx.clock.start);
  auto next = next_run_for_task(core, ctx.row.id, info->schedule, info->schedule_type, start);
  if (next) (void)mark_ran(core, ctx.row.id, instant_text(*next));
}

std::string utc_now_text() {
  // Floored to seconds first, because `%S` prints a fraction when the time point is finer than a
  // second.
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                     std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// Gates 1 to 4; true when the heartbeat may go on.
bool pass_gates(const KindContext& ctx) {
  // Opt-in: an unset variable counts as disabled.
  if (!heartbeat_enabled_value(view(env_value("ORV_HEARTBEAT_ENABLED")))) {
    debug("[scheduler] heartbeat disabled, skipping");
    return false;
  }
  const std::string hours = active_hours_value(view(env_value("ORV_HEARTBEAT_ACTIVE_HOURS")));
  if (!inside_active_hours(hours, user_time::current_hour())) {
    debug(fmt::format("[scheduler] heartbeat outside active hours ({}), skipping", hours));
    return false;
  }
  // A count that cannot be read is taken as 0. With a maximum of 0 a count of 0 already closes the
  // gate, since the comparison is >=.
  const std::int64_t count = count_recent_heartbeat_logs(*ctx.core).value_or(0);
  const std::uint32_t max = env_u32("ORV_HEARTBEAT_MAX_PER_HOUR", 10);
  if (count >= static_cast<std::int64_t>(max)) {
    debug(fmt::format("[scheduler] heartbeat rate limited ({}/{} per hour), skipping", count, max));
    return false;
  }
  if (heartbeat_off_value(view(env_value("ORV_HEARTBEAT_OFF")))) {
    debug("[scheduler] ORV_HEARTBEAT_OFF=1, skipping");
    return false;
  }
  return true;
}

// The normal prompt's directive, from the project and memory.db when it opens.
std::string directive_text(const fs::path& root, std::string_view lens) {
  const fs::path memory_path = root / "memory.db";
  std::error_code ec;
  // Declared outside the `if` so that the database stays open while the directive is gathered from
  // it. The pointer stays null when the file is missing or does not open, and the directive is
  // then built without it.
  db::DatabasePtr memory;
  if (fs::exists(memory_path, ec))
    if (auto opened = db::Database::open_immutable(memory_path.string())) memory = std::move(*opened);
  auto input = daemon::heartbeat_directive(root, std::string(lens), memory.get());
  return heartbeat::directive::render(input);
}

// How the fallback run ended: its message and whether it succeeded.
struct Fallback {
  std::string message;
  bool ok = false;
};

Fallback run_fallback(const KindContext& ctx, const std::string& prompt) {
  // The 64-bit maximum divided by 1000 twice, about 9.2e12 seconds, is the largest limit that
  // still fits when converted to microseconds; a larger setting is cut to it.
  const std::uint64_t max_secs = std::numeric_limits<std::int64_t>::max() / 1000 / 1000;
  const auto limit = std::chrono::seconds(std::min(ctx.time_limit_secs, max_secs));
  auto ran = run_task_child(ctx, {"brain", prompt}, limit, true);
  if (!ran) return {fmt::format("brain fallback spawn failed: {}", ran.error().message()), false};
  if (ran->timed_out)
    return {fmt::format("brain fallback timeout after {}s", ctx.time_limit_secs), false};
  if (ran->status.success()) return {"ok (brain fallback)", true};
  return {fmt::format("brain fallback exit {}", ran->status.code), false};
}

// Expects the caller to hold the lock and to have passed the gates, the failure limit and the
// change check. `failures` is the count read before the turn: a gateway failure stores failures +
// 1, while a gateway answer or a successful fallback stores 0. Nothing is returned; the outcome
// goes into the records, and the task is re-armed last.
void full_run(const KindContext& ctx, std::string prompt, bool onboarding, std::int64_t run_count,
              std::string_view lens, std::uint64_t failures, std::uint64_t max_failures,
              const HeartbeatFingerprint& fingerprint, const std::string& base_url,
              const std::optional<std::string>& secret) {
  db::Database& core = *ctx.core;
  const fs::path& root = ctx.root;
  // Comes before the post, so it takes effect whether or not the turn succeeds.
  reset_idle_counter(root);

  // Only the prompt is moved out of `ledger`; its titles are needed again when the reply updates
  // the ledger file.
  LedgerInjection ledger = inject_task_ledger(prompt, root);
  std::string final_prompt = std::move(ledger.prompt);
  if (auto block = run_state_block(core, ctx.row.id)) {
    final_prompt += "\n\n";
    final_prompt += *block;
  }
  // Read before the post, because `lane_totals` takes it afterwards as the start of this run.
  const std::string started = db_now(core);
  // May be empty. The log entry, the run state and the re-arming go ahead without an id; only
  // `finish_task_run` is skipped.
  const std::optional<std::int64_t> run_id = open_run(ctx);

  const std::uint32_t max_tokens =
      onboarding ? 200 : env_u32("ORV_HEARTBEAT_MAX_TOKENS", 4096);
  const std::uint32_t max_rounds = env_u32("ORV_HEARTBEAT_MAX_TOOL_ROUNDS", 3);

  // A steady clock, so a change of the system time cannot distort the figure. The span covers both
  // posts and the pause between them, but not the fallback run.
  const auto begun = std::chrono::steady_clock::now();
  Result<std::string> posted =
      post_heartbeat(base_url, secret, final_prompt, max_tokens, max_rounds, run_count);
  // Any error is retried once, be it transport, status or an unparsable answer; an empty reply is
  // a success and is not retried. With the default time-out, two posts that both time out take
  // about 540 + 5 + 540 = 1085 seconds before the fallback starts.
  if (!posted) {
    debug("[scheduler] gateway POST failed, retrying in 5s...");
    std::this_thread::sleep_for(std::chrono::milliseconds(retry_pause_ms.load()));
    posted = post_heartbeat(base_url, secret, final_prompt, max_tokens, max_rounds, run_count);
  }
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - begun)
                              .count();

  std::string message;
  // Set only when the gateway answered. The code below goes by its presence, not its length, to
  // tell an empty gateway reply from a fallback run.
  std::optional<std::string> reply;
  if (!posted) {
    debug(fmt::format("[scheduler] gateway POST failed after retry: {}, falling back to brain",
                      posted.error().message()));
    // Stored before the fallback starts, so the failure is counted even if the process ends during
    // it. With 4 earlier failures and the default limit of 5, this stores 5 and warns; unless the
    // fallback succeeds and sets it back to 0, the next tick that gets past the gates and the lock
    // stops at the limit.
    const std::uint64_t now_failing = failures + 1;
    write_failure_count(root, now_failing);
    if (now_failing >= max_failures)
      line(fmt::format(
          "[scheduler] WARNING: heartbeat has failed {} consecutive times \u2014 auto-disabling",
          now_failing));
    Fallback fallback = run_fallback(ctx, final_prompt);
    if (fallback.ok) write_failure_count(root, 0);
    message = std::move(fallback.message);
  } else {
    reply = std::move(*posted);
    const std::string& r = *reply;
    if (!r.empty())
      debug(fmt::format("[scheduler] heartbeat delivered to gateway ({} chars, {}ms)", r.size(),
                        elapsed_ms));
    else
      line(fmt::format(
          "[scheduler] heartbeat returned 0 chars after {}ms \u2014 the gateway accepted the POST "
          "and produced nothing (its CLI turn budget is ORV_GATEWAY_HEARTBEAT_CLI_TIMEOUT_MS). "
          "Recorded as could_not.",
          elapsed_ms));
    // An empty reply resets the count too, since the gateway did answer; what the reply is worth
    // is settled by the grading below.
    write_failure_count(root, 0);
    message = fmt::format("ok (gateway, {} chars, {}ms)", r.size(), elapsed_ms);
  }

  // Stays empty after a fallback run, so the report checks cannot change that run's grade.
  std::optional<ReportCheck> check;
  // The head after the turn, which may itself have committed; looked up
  // once for the stored briefing and the run state.
  std::optional<std::string> head;
  if (reply) {
    head = git_head(root);
    check = check_report(*reply, true);
    // A reply that fails the check stores neither briefing nor fingerprint here, so the next tick
    // does not compare against this run's fingerprint.
    if (check->ok) {
      AcceptedBriefing briefing;
      briefing.hash = heartbeat_hash(*reply);
      // The order matters: the line is made valid UTF-8 before `first_chars` cuts it to 200.
      briefing.summary = util::first_chars(
          util::to_valid_utf8(summary_line(*reply).value_or("")), 200);
      briefing.timestamp = utc_now_text();
      // `run_count` is the number before this run, so a first run, with 0, is stored as 1, the
      // same number its prompt shows.
      briefing.run_count = run_count + 1;
      briefing.lens = std::string(lens);
      briefing.git_head = head.value_or("");
      write_accepted_state(root, fingerprint, briefing);
    }
    const auto ledger_file = task_ledger::TaskLedger::in_base(root);
    // Done for a refused report as well. The clamp to 0 keeps a negative count from turning into a
    // huge unsigned number, and a failed update is printed without changing the grade.
    if (auto updated = task_ledger::update_ledger_from_response(
            ledger_file, ledger.titles, *reply, static_cast<std::uint64_t>(std::max<std::int64_t>(run_count, 0)));
        !updated)
      line(fmt::format("[ledger] update_ledger_from_response failed: {}",
                       updated.error().message()));
  }

  const std::int64_t reply_chars = reply ? static_cast<std::int64_t>(reply->size()) : 0;
  GradedOutcome graded = grade_outcome(message, reply.has_value(), reply_chars, std::nullopt);
  // The check can only lower the grade. A refused report becomes could_not, but a grade that is
  // could_not already keeps its own reason. An accepted report graded did_the_job drops to
  // degraded when its headline cannot be traced to the prompt as sent, with the ledger and run
  // state included; the headline HEARTBEAT_OK is exempt.
  if (check) {
    if (!check->ok && graded.status != run_status::could_not) {
      graded.status = run_status::could_not;
      graded.reason = check->error;
    } else if (check->ok && graded.status == run_status::did_the_job && check->headline &&
               *check->headline != "HEARTBEAT_OK" &&
               !headline_traceable(*check->headline, final_prompt)) {
      graded.status = run_status::degraded;
      graded.reason = fmt::format("headline not traceable to the pre-flight block: \"{}\"",
                                  util::first_chars(util::to_valid_utf8(*check->headline), 120));
    }
  }

  json meta = json::object();
  meta["heartbeat"] = true;
  meta["elapsed_ms"] = elapsed_ms;
  meta["response_chars"] = reply_chars;
  meta["lens"] = std::string(lens);
  meta["run_count"] = run_count + 1;
  // Serialised before the lane totals are added, so the log entry carries five keys and the run
  // row, written from the same object later, carries eight.
  const std::string log_meta = dump(meta);
  (void)log_task_run(core, ctx.row.id, ctx.row.name, message, log_meta);

  const run_state::LaneTotals lanes = run_state::lane_totals(core, kConversation, started);
  meta["history_chars"] = lanes.history;
  meta["state_chars"] = lanes.run_state;
  meta["preflight_chars"] = lanes.user_text;
  const std::string run_meta = dump(meta);
  if (run_id) {
    // Empty after a fallback run, which keeps it distinct from the 0 of an empty gateway reply.
    const std::optional<std::int64_t> output_chars =
        reply ? std::optional<std::int64_t>(reply_chars) : std::nullopt;
    (void)core.finish_task_run(*run_id, graded.status, view(graded.reason), output_chars,
                               std::nullopt, std::nullopt, run_meta);
  }
  RunStateRecord record;
  record.task_id = ctx.row.id;
  record.task_name = ctx.row.name;
  record.run_id = run_id;
  record.status = graded.status;
  record.reply = reply;
  record.lens = std::string(lens);
  // The last use of `head`, so it can be moved; after a fallback run it is empty.
  record.git_head = std::move(head);
  record.require_headline = true;
  record_run_state(core, record);
  (void)count_daily_run(core);
  rearm(ctx);
}

}  // namespace

// Compared without trimming: "1", "true" and "TRUE" enable, while " 1" does not.
bool heartbeat_enabled_value(std::optional<std::string_view> value) {
  return value && (*value == "1" || util::ascii_iequals(*value, "true"));
}

// An exact match, narrower than the enabling variable: "true" does not switch the heartbeat off.
bool heartbeat_off_value(std::optional<std::string_view> value) { return value && *value == "1"; }

// A number too large for 32 bits gives the fallback instead of being cut: 4294967296 would
// otherwise become 0.
std::uint32_t heartbeat_u32_value(std::optional<std::string_view> value, std::uint32_t fallback) {
  const auto n = util::parse_u64(value);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return fallback;
  return static_cast<std::uint32_t>(*n);
}

// Unset and blank both give the default. Other text is passed on as it is, since
// `inside_active_hours` copes with malformed windows.
std::string active_hours_value(std::optional<std::string_view> value) {
  if (!value) return std::string(kDefaultHours);
  const std::string_view trimmed = util::trim(*value);
  if (trimmed.empty()) return std::string(kDefaultHours);
  return std::string(trimmed);
}

// Works on whole hours with the end excluded; minutes are dropped, so "09:30-17:45" means 9 <=
// hour < 17. "22:00-06:00" starts after it ends and wraps over midnight, so 22, 23 and 0 to 5 are
// inside. Equal ends, as in "9-9", match no hour. A window without exactly one dash is open at
// every hour; an unreadable start counts as 0 and an unreadable end as 24.
bool inside_active_hours(std::string_view window, unsigned hour) {
  const auto dash = window.find('-');
  if (dash == std::string_view::npos) return true;
  if (window.find('-', dash + 1) != std::string_view::npos) return true;
  auto hour_of = [](std::string_view piece, std::uint32_t fallback) {
    const std::string_view before = piece.substr(0, piece.find(':'));
    return heartbeat_u32_value(util::trim(before), fallback);
  };
  const std::uint32_t start = hour_of(window.substr(0, dash), 0);
  const std::uint32_t end = hour_of(window.substr(dash + 1), 24);
  if (start <= end) return start <= hour && hour < end;
  return hour >= start || hour < end;
}

// The view refers to a static constant, so it stays valid after the call.
std::string_view onboarding_prompt() {
  static constexpr std::string_view kText =
      "You are orv, running your first scheduled check for a brand-new user.\n"
      "\n"
      "Nothing is known about this person yet: there is no distilled profile and no daily log.\n"
      "Do not run deep thinking.\n"
      "Do not analyse the system.\n"
      "Do not report on servers, schedulers, memory counts or your own health.\n"
      "None of that is what a new person needs from you today.\n"
      "There is nothing there worth their attention.\n"
      "\n"
      "Write a short welcome, under 150 words, in this exact structure:\n"
      "\n"
      "## Headline\n"
      "One sentence introducing yourself and what this briefing will become.\n"
      "\n"
      "## Summary\n"
      "Two or three sentences: you run on a schedule, you read what they work on, and the "
      "briefings get specific once there is something to notice. Invite them to talk to you or "
      "to tell you what they are working on.\n"
      "\n"
      "## Tasks\n"
      "- [ ] Tell orv what you are working on\n"
      "\n"
      "Do not invent facts about them. Do not guess a name.";
  return kText;
}

std::string heartbeat_prompt(std::string_view lens, std::int64_t run, std::string_view directive,
                             std::string_view preflight) {
  return fmt::format("[Heartbeat | Lens: {} | Run: {}]\n\n{}\n\n---\n\n{}", lens, run, directive,
                     preflight);
}

std::string idle_pulse_text(std::string_view next_lens) {
  return fmt::format("Still watching. Nothing new since last run. Next: {} lens.", next_lens);
}

void set_heartbeat_retry_pause_for_testing(std::chrono::milliseconds pause) {
  retry_pause_ms.store(pause.count());
}

// Without a database it returns at once, and when the lock is not taken it returns without
// re-timing the task. A closed gate, the failure limit and an idle pulse all end in
// `skip_and_reschedule`; everything else goes to `full_run`, which re-arms the task itself.
void run_heartbeat_task(const KindContext& ctx) {
  if (!ctx.core) return;
  db::Database& core = *ctx.core;
  const fs::path& root = ctx.root;

  if (!pass_gates(ctx)) return skip_and_reschedule(ctx);

  // Declared at function level so that the guard stays in scope through the full run, including
  // its pause and fallback.
  LockFileGuard lock;
  if (take_heartbeat_lock(root, lock) != HeartbeatLockTake::taken) return;

  // A count that cannot be read is taken as 0, so the lens is that of a first run and the normal
  // prompt says run 1.
  const std::int64_t run_count = core.get_task_run_count(ctx.row.id).value_or(0);
  const std::string_view lens = lens_for_run_count(run_count);
  const bool onboarding = is_onboarding(root);
  if (onboarding) debug("[scheduler] heartbeat: onboarding mode (no profile, no daily log yet)");

  debug("[scheduler] gathering heartbeat pre-flight data...");
  const std::string preflight = heartbeat_preflight(core, root, ctx.exe);
  std::string prompt;
  if (onboarding) {
    prompt = "[Heartbeat | Onboarding]\n\n" + std::string(onboarding_prompt());
  } else {
    prompt = heartbeat_prompt(lens, run_count + 1, directive_text(root, lens), preflight);
  }

  const std::string base_url = gateway::base_url(project::Root{root});
  const std::optional<std::string> secret = scheduler_secret();

  const std::uint64_t failures = read_failure_count(root);
  const std::uint64_t max_failures = env_u32("ORV_HEARTBEAT_MAX_FAILURES", 5);
  // With the default limit, a stored count of 5 stops here before any post. A limit of 0 stops
  // every tick that gets this far, since 0 >= 0.
  if (failures >= max_failures) {
    debug(fmt::format("[scheduler] heartbeat auto-disabled after {} consecutive failures",
                      failures));
    (void)log_task_run(core, ctx.row.id, ctx.row.name,
                       fmt::format("auto-disabled after {} consecutive failures", failures),
                       R"({"heartbeat":true,"auto_disabled":true})");
    return skip_and_reschedule(ctx);
  }

  // Taken before the turn and handed to `full_run` for storing, so what changes during the turn is
  // not part of the stored fingerprint.
  const HeartbeatFingerprint fingerprint = current_fingerprint(root);
  const std::optional<HeartbeatState> stored = read_heartbeat_state(root);
  // A missing state, or a state without the counter, reads as no idle pulses so far.
  const std::int64_t idle =
      stored ? stored->consecutive_idle_pulses.value_or(0) : 0;
  // Runs in full when something changed, or after three idle pulses in a row if the fingerprint
  // holds gateway messages. With messages but no change, ticks that read 0, 1 and 2 send pulses
  // and store 1, 2 and 3, and the tick that reads 3 runs in full. With a message count of 0 the
  // pulses go on until something changes.
  const bool full = !heartbeat_unchanged(stored, fingerprint) ||
                    (idle >= 3 && fingerprint.gateway_msg_count > 0);
  if (!full) {
    // The pulse reports no result, so the idle count below goes up whether or not the gateway was
    // reached.
    post_heartbeat_pulse(idle_pulse_text(lens_for_run_count(run_count + 1)), base_url, secret);
    debug(fmt::format("[scheduler] B3: idle pulse sent (consecutive_idle={})", idle + 1));
    write_idle_pulse_state(root, idle + 1, fingerprint);
    (void)log_task_run(core, ctx.row.id, ctx.row.name, "idle_pulse",
                       R"({"heartbeat":true,"idle_pulse":true})");
    (void)count_daily_run(core);
    return skip_and_reschedule(ctx);
  }

  full_run(ctx, std::move(prompt), onboarding, run_count, lens, failures, max_failures,
           fingerprint, base_url, secret);
}

}  // namespace orv::scheduler
