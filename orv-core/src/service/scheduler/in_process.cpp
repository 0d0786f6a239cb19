// The in-process maintenance jobs of the tick.
#include "scheduler/in_process.h"

#include <fmt/format.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory/contradiction_queue.h"
#include "memory/contradiction_scan.h"
#include "memory_digest/digest.h"
#include "memory_digest/report.h"
#include "memory_flush/compact.h"
#include "memory_flush/promote_micro.h"
#include "memory_flush/promote_weekly.h"
#include "memory_flush/promotion_steps.h"
#include "memory_janitor/report.h"
#include "memory_janitor/run.h"
#include "project/root.h"
#include "scheduler/after_run.h"
#include "scheduler/run_records.h"
#include "skill_curriculum/curriculum.h"
#include "skill_proposer/mining.h"
#include "skill_review/drafts.h"
#include "skill_review/routing.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::scheduler {

namespace {

// Turns a task's payload into a direct function call and records the result like any other run.
// in_process_job maps the text to a kind; run_in_process_job turns away retired jobs, opens a run
// record, lets run_job call the module, and passes the outcome to after_run. The kind string ties
// these steps together: the job table, run_job, reports_output and the recorded metadata must all
// spell it alike. Payloads are lower-cased before matching, so this prefix and the table's texts
// must be lower case.
constexpr std::string_view kScanPrefix = "mem contradictions scan";

void debug_line(std::string_view text) {
  if (!env::is_set("DEBUG")) return;
  // The newline is joined on first so that the whole line goes out in one write.
  const std::string line = std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string details(std::string_view kind) {
  // Doubled braces are fmt's escape for literal ones. The kind is inserted without JSON escaping,
  // which holds as long as kinds are fixed words with no quotes or backslashes.
  return fmt::format("{{\"in_process\":true,\"kind\":\"{}\"}}", kind);
}

bool reports_output(std::string_view kind) {
  // These four jobs return an empty text, so they get a fixed message instead of a bare "ok: ".
  return kind != "promote-weekly" && kind != "compact" && kind != "promote-micro" &&
         kind != "janitor";
}

// The contradictions scan with the payload's options.
Result<std::string> contradictions_scan(const KindContext& ctx, std::string_view payload) {
  // A missing or unparsable limit falls back to 8 instead of failing the scan.
  const std::uint64_t max_judgements =
      util::parse_u64(word_after(payload, "--max-judgements")).value_or(8);
  double min_cosine = 0.55;
  if (auto word = word_after(payload, "--min-cosine")) {
    try {
      // stod stops at the first character it cannot use, so the whole word must have been
      // consumed: "0.7x" uses 3 of 4 characters and leaves 0.55 in place. A word such as "abc"
      // makes it throw, and the empty catch keeps the default as well.
      std::size_t used = 0;
      const double value = std::stod(*word, &used);
      if (used == word->size()) min_cosine = value;
    } catch (...) {
    }
  }
  bool full = false;
  // Only a whole word counts, at any position in the payload.
  for (std::string_view word : util::white_space_words(payload)) full = full || word == "--full";

  auto memory = db::Database::new_memory((ctx.root / "memory.db").string());
  if (!memory) return fail("memory.db: " + memory.error().message());
  auto config = config::memory_config::MemoryConfig::load();
  // An unreadable configuration falls back to the defaults, whereas a memory.db that cannot be
  // opened ends the job above.
  const config::memory_config::MemoryConfig settings =
      config ? *config : config::memory_config::MemoryConfig{};
  auto report = memory::contradictions::scan(**memory, settings, max_judgements, min_cosine,
                                             memory::contradictions::ChunkClass::Import,
                                             memory::contradictions::ChunkClass::Native, full);
  if (!report) return fail(report.error());
  return fmt::format("{} pairs, judged {} ({} skipped, {} errors), {} queued",
                     report->candidate_pairs, report->judged, report->skipped_already_judged,
                     report->judge_errors, report->queued_candidates);
}

// The last line of a report that is not blank, trimmed: what the skill
// jobs keep as their output.
std::string last_non_blank_line(std::string_view report) {
  std::string last;
  std::string_view rest = report;
  // For "a\n b \n\n" this keeps "a", then "b", and skips the blank line, giving "b". A report with
  // only blank lines gives an empty text.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = util::trim(rest.substr(0, end));
    if (!line.empty()) last = std::string(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return last;
}

// The practice curriculum, queueing and running its tasks.
Result<std::string> curriculum(const KindContext& ctx) {
  std::ostringstream report;
  if (Status s = skill_curriculum::run_curriculum(*ctx.core, project::Root{ctx.root},
                                                  /*enqueue=*/true, /*dry_run=*/false, report);
      !s)
    return fail(s.error());
  return last_non_blank_line(report.view());
}

// Auto-promote or routing re-weighting, writing (no dry run) into a buffer.
Result<std::string> skill_review_job(
    const KindContext& ctx,
    Status (*job)(db::Database&, bool, const skills_registry::TextSink&)) {
  std::string report;
  // On failure the text collected so far is dropped and only the error is passed on.
  if (Status s = job(*ctx.core, /*dry_run=*/false, skills_registry::buffer_sink(report)); !s)
    return fail(s.error());
  return last_non_blank_line(report);
}

// Mining recurring intents with the nightly options, writing into a buffer;
// the run keeps the report's first line.
Result<std::string> skill_propose(const KindContext& ctx) {
  std::string report;
  const skill_proposer::MiningOptions options{.dry_run = false, .min_steps = 4, .min_recurrence = 2};
  if (Status s = skill_proposer::mine_skills(*ctx.core, options, skills_registry::buffer_sink(report)); !s)
    return fail(s.error());
  // A view into `report`, so the result has to be copied into a string on return.
  std::string_view first = report;
  if (const std::size_t end = first.find('\n'); end != std::string_view::npos) {
    first = first.substr(0, end);
    // The carriage return is removed only when a newline followed it: "one\r\ntwo" gives "one".
    if (first.ends_with('\r')) first.remove_suffix(1);
  }
  return std::string(first);
}

// Runs one job; the text is its output (empty for the memory jobs).
Result<std::string> run_job(const KindContext& ctx, const InProcessJob& job,
                            std::string_view lowered) {
  const std::string& kind = job.kind;
  // Adapts a job that reports only success or failure: success becomes an empty output.
  auto done = [](Status s) -> Result<std::string> {
    if (!s) return fail(s.error());
    return std::string();
  };
  if (kind == "promote-weekly") return done(memory_flush::promote_weekly(nullptr));
  if (kind == "compact") return done(memory_flush::compact(nullptr));
  if (kind == "promote-micro") return done(memory_flush::promote_micro(nullptr));
  if (kind == "janitor") {
    auto report = memory_janitor::run(ctx.root);
    if (!report) return fail(report.error());
    debug_line("[janitor] " + report->summary());
    return std::string();
  }
  if (kind == "digest-week") {
    auto outcome = memory_digest::run(ctx.root, std::nullopt, false, false, ctx.core);
    if (!outcome) return fail(outcome.error());
    return memory_digest::report_text(*outcome);
  }
  // The options are read from the lower-cased payload, so "--FULL" works like "--full".
  if (kind == "contradictions-scan") return contradictions_scan(ctx, lowered);
  if (kind == "skill-propose") return skill_propose(ctx);
  if (kind == "skill-curriculum") return curriculum(ctx);
  if (kind == "skill-auto-promote") return skill_review_job(ctx, skill_proposer::auto_promote);
  if (kind == "skill-optimize-routing") return skill_review_job(ctx, skill_proposer::optimize_routing);
  // The other skill jobs' reports belong to modules this build does not have.
  return fail(fmt::format("{} is not available in this build", lowered));
}

}  // namespace

std::optional<InProcessJob> in_process_job(std::string_view payload) {
  const std::string lowered = util::to_lower(payload);
  struct Entry {
    std::string_view text, kind;
    bool retired;
  };
  static constexpr Entry kJobs[] = {
      {"mem promote", "promote-weekly", true},
      {"mem compact", "compact", true},
      {"mem promote-micro", "promote-micro", true},
      {"mem janitor", "janitor", false},
      {"mem digest --week", "digest-week", false},
      {"skill propose", "skill-propose", false},
      {"skill curriculum", "skill-curriculum", false},
      {"skill auto-promote", "skill-auto-promote", false},
      {"skill optimize-routing", "skill-optimize-routing", false},
  };
  // Whole texts are compared, so "mem promote" does not catch "mem promote-micro", and an extra
  // trailing space prevents a match.
  for (const Entry& e : kJobs)
    if (lowered == e.text) return InProcessJob{std::string(e.kind), e.retired};
  if (lowered.starts_with(kScanPrefix)) return InProcessJob{"contradictions-scan", false};
  return std::nullopt;
}

std::optional<std::string> word_after(std::string_view payload, std::string_view option) {
  const auto words = util::white_space_words(payload);
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == option) {
      // The first occurrence decides, and the next word is taken whatever it looks like: in
      // "--min-cosine --full" the value is "--full", which the scan then rejects as a number while
      // still honouring it as a flag.
      if (i + 1 < words.size()) return std::string(words[i + 1]);
      return std::nullopt;
    }
  return std::nullopt;
}

void run_in_process_job(const KindContext& ctx) {
  const std::string lowered = util::to_lower(ctx.payload);
  const std::optional<InProcessJob> job = in_process_job(ctx.payload);
  // A payload that names no job leaves no trace: nothing is logged, recorded or re-armed.
  if (!job) return;
  db::Database& db = *ctx.core;

  // Checked before open_run, so a retired job gets a work-log line but no run record. Disabling
  // the task keeps it from coming up again, and the early return skips after_run, which would
  // re-arm it.
  if (job->retired && !memory_flush::allow_retired_promote()) {
    const std::string reason = fmt::format(
        "{} is retired \u2014 MEMORY.md is rendered from memory.db (mem render / mem pin)", lowered);
    debug_line("[scheduler] " + reason);
    (void)log_task_run(db, ctx.row.id, ctx.row.name, "skipped: " + reason, std::nullopt);
    (void)disable_task(db, ctx.row.id, reason);
    return;
  }

  debug_line(fmt::format("[scheduler] running {} in-process (no DB, avoids UE)", lowered));
  // Opened before the job starts, so the run is on record while it works. The id may be empty and
  // is handed to after_run as it is.
  const std::optional<std::int64_t> run_id = open_run(ctx);
  Result<std::string> output = run_job(ctx, *job, lowered);

  KindOutcome outcome;
  outcome.log_meta = details(job->kind);
  // The same tag goes to the work log and the run record, so in-process runs can be recognised in
  // both.
  outcome.run_meta = outcome.log_meta;
  if (output) {
    outcome.message = reports_output(job->kind) ? "ok: " + *output
                                                : std::string("ok (memory maintenance, no subprocess)");
    outcome.status = run_status::did_the_job;
    // This is the size in bytes, so a non-ASCII character in UTF-8 counts more than once.
    outcome.output_chars = static_cast<std::int64_t>(output->size());
    debug_line(fmt::format("[scheduler] in-process {} completed", lowered));
  } else {
    const std::string message = output.error().message();
    outcome.message = "error: " + message;
    outcome.status = run_status::could_not;
    outcome.reason = "error: " + message;
    outcome.output_chars = 0;
    debug_line(fmt::format("[scheduler] in-process {} failed: {}", lowered, message));
  }
  // Success and failure both end here, so a failed job is closed and re-armed like a successful
  // one.
  after_run(ctx, run_id, outcome, {.disable_when_unreadable = true});
}

}  // namespace orv::scheduler
