// The command kind and the shared child runs; see command_kind.h.
#include "scheduler/command_kind.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>

#include "scheduler/add_task.h"
#include "db/database.h"
#include "scheduler/after_run.h"
#include "scheduler/kinds.h"
#include "util/env.h"
#include "util/sql_words.h"
#include "util/text.h"

namespace orv::scheduler {
namespace {

// Runs the program itself as a child for a scheduled task and turns the way the child ended into a
// run record. run_command_task opens the record, picks the child's arguments, starts it through
// run_task_child and reduces the result to one outcome text, where exactly "ok" means success.
// That text goes into the summary line, the work-log message and the reason of a failed run.
// after_run then closes the record, and only after that may a follow-up task be added.
constexpr std::string_view kSpawnedMeta = R"({"spawned":true})";

bool debug_on() { return env::is_set("DEBUG"); }

}  // namespace

// Builds the spawn options and leaves starting, waiting and stopping to process::run_bounded.
// `args` is taken by value so that its strings can be moved into the child's argument list.
Result<process::BoundedOutput> run_task_child(const KindContext& ctx,
                                              std::vector<std::string> args,
                                              std::chrono::milliseconds limit, bool internal) {
  process::SpawnOptions options;
  const std::string program = ctx.exe.string();
  // The first element is the program's own path by convention, so args[0] reaches the child as its
  // first real argument.
  options.argv.push_back(program);
  for (auto& a : args) options.argv.push_back(std::move(a));
  options.program = program;
  options.cwd = ctx.root;
  if (internal) options.env.push_back({"ORV_INTERNAL", "1"});
  options.in = process::Stdio::null;
  options.register_child = true;
  // The waiting thread is the one that spawns, so the child's parent-death
  // signal fires exactly when this run can no longer end it.
  options.die_with_parent = true;
  process::RunLimits limits;
  limits.time_limit = limit;
  // The grace period comes on top of the limit: a child that ignores SIGTERM can hold the calling
  // thread about 2 s longer.
  limits.term_grace = std::chrono::seconds(2);
  return process::run_bounded(std::move(options), limits);
}

// The length test counts bytes and the cut counts characters. 400 ASCII bytes pass unchanged and
// 401 become 397 plus "...", 400 again; a cut text with multi-byte characters can stay longer than
// 400 bytes. The text is made valid UTF-8 first, so the characters counted are whole ones.
std::string shortened_result(std::string_view outcome) {
  if (outcome.size() <= 400) return std::string(outcome);
  return util::first_chars(util::to_valid_utf8(outcome), 397) + "...";
}

// A null `planned` means the stored payload ran, and the line then carries only the outcome. The
// outcome itself is not shortened here.
std::string command_summary_line(std::string_view name, std::int64_t id,
                                 const std::string* planned, std::string_view outcome) {
  if (!planned) return fmt::format("[scheduler] Ran task \"{}\" (id={}): {}", name, id, outcome);
  std::string text = *planned;
  // Line feeds in the planned text would break the summary into several log lines.
  std::replace(text.begin(), text.end(), '\n', ' ');
  if (text.size() > 400)
    return fmt::format("[scheduler] Ran task \"{}\" (id={}): {}... — {}", name, id,
                       util::first_chars(util::to_valid_utf8(text), 397), outcome);
  return fmt::format("[scheduler] Ran task \"{}\" (id={}): {} — {}", name, id, text, outcome);
}

// Whatever happens to the child, control reaches after_run with the id from open_run, so spawn
// failures, timeouts and refusals are recorded like any other outcome.
void run_command_task(const KindContext& ctx) {
  const auto run_id = open_run(ctx);
  const std::string& name = ctx.row.name;
  // True only when an autonomous task's text was replaced. Stored "qo 'autonomous run'" with
  // payload "write the tests" is planned; a stored "select 1" that runs unchanged is not, and
  // therefore passes the SQL refusal and goes to `brain`.
  const bool planned = ctx.autonomous && ctx.payload != ctx.row.payload;

  std::string outcome;
  if (planned && util::is_sql_statement(ctx.payload)) {
    // An LLM's text is never run as SQL: no child at all.
    outcome = "SQL statements are not run by the scheduler";
  } else {
    std::vector<std::string> args;
    // The match ignores case and may be anywhere in the payload: "qo 'Self Improve' now" selects
    // self-improve-run, and the payload is then not passed on.
    if (util::to_lower(ctx.payload).find("self improve") != std::string::npos) {
      args.push_back("self-improve-run");
    } else {
      args.push_back("brain");
      args.push_back(ctx.payload);
    }
    // The limit is converted to milliseconds in a signed 64-bit count, which a huge configured
    // value would overflow. The cap, 9,223,372,036,854 s, still fits when expressed in
    // microseconds.
    const std::uint64_t max_secs = std::numeric_limits<std::int64_t>::max() / 1000 / 1000;
    const auto limit = std::chrono::seconds(std::min(ctx.time_limit_secs, max_secs));
    auto ran = run_task_child(ctx, std::move(args), limit, true);
    // An error covers a child that could not be started as well as one that could not be waited
    // for. The record says "spawn failed" for both, and the detail goes to stderr under DEBUG
    // only.
    if (!ran) {
      if (debug_on())
        std::fprintf(stderr, "[scheduler] task %s failed to spawn: %s\n", name.c_str(),
                     ran.error().message().c_str());
      outcome = "spawn failed";
    } else if (ran->timed_out) {
      // Printed without DEBUG, unlike the other endings. The timeout is tested before the exit
      // status, because a child stopped at its limit also has a status of its own.
      std::fprintf(stderr, "[scheduler] task %s killed after %llus timeout\n", name.c_str(),
                   static_cast<unsigned long long>(ctx.time_limit_secs));
      outcome = fmt::format("timeout after {}s", ctx.time_limit_secs);
    } else if (ran->status.code == 0 && ran->status.signal == 0) {
      // Exit code 0 counts as success only when no signal ended the child.
      if (debug_on()) std::fprintf(stderr, "[scheduler] task %s completed\n", name.c_str());
      outcome = "ok";
    } else {
      if (debug_on())
        std::fprintf(stderr, "[scheduler] task %s exited with %d\n", name.c_str(),
                     ran->status.code);
      outcome = fmt::format("exit {}", ran->status.code);
    }
  }

  if (debug_on()) {
    const std::string line = command_summary_line(name, ctx.row.id, planned ? &ctx.payload : nullptr, outcome);
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  KindOutcome out;
  // Only the log message is shortened; the reason of a failed run below keeps the full outcome.
  out.message = shortened_result(outcome);
  out.log_meta = std::string(kSpawnedMeta);
  out.run_meta = std::string(kSpawnedMeta);
  // The outcome text is itself the success flag, so rewording "ok" above would turn successful
  // runs into could_not.
  if (outcome == "ok") {
    out.status = run_status::did_the_job;
  } else {
    out.status = run_status::could_not;
    out.reason = outcome;
  }
  AfterRunOptions options;
  options.close_before_count = true;
  options.disable_when_unreadable = true;
  after_run(ctx, run_id, out, options);

  // The follow-up run the planner asked for.
  if (!ctx.follow_up_schedule || !ctx.core) return;
  // This looks at the stored payload, while the choice of the child above looks at the text that
  // ran. A planner's replacement text therefore does not change which follow-up is added. The
  // outcome of the run is not consulted either.
  const bool self_improve =
      util::to_lower(ctx.row.payload).find("self improve") != std::string::npos;
  const std::string follow_name = self_improve ? "self-improve-next" : "autonomous-continue";
  const std::string follow_payload =
      self_improve ? "qo 'self improve'" : "qo 'autonomous continue'";
  const std::string& schedule = *ctx.follow_up_schedule;
  // A schedule such as "in 2h" names a single moment, so its task runs once; other forms repeat.
  // Trimming and lower-casing make " In 2h" count as well.
  const bool one_shot = util::ascii_lower(util::trim(schedule)).starts_with("in ");
  // The fixed name keeps repeated runs from piling up follow-ups. Only a look-up that succeeds and
  // finds one stops here; a failed look-up goes on to add_task.
  if (auto exists = ctx.core->has_enabled_task_named(follow_name); exists && *exists) {
    if (debug_on())
      std::fprintf(stderr, "[scheduler] follow-up '%s' already exists, skipping\n",
                   follow_name.c_str());
    return;
  }
  auto added = add_task(*ctx.core, follow_name, schedule, follow_payload, "query", one_shot,
                        std::nullopt);
  if (added && debug_on())
    std::fprintf(stderr, "[scheduler] added follow-up run (id=%lld): %s\n",
                 static_cast<long long>(*added), schedule.c_str());
}

}  // namespace orv::scheduler
