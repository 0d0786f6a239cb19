// The `mem retrieval-bench` front; see retrieval_bench.h.
#include "cli/mem/retrieval_bench.h"

#include <nlohmann/json.hpp>

#include "build_identity/build_identity.h"
#include "cli/mem/frozen_copy.h"
#include "daemon_search/search_via_daemon.h"
#include "db/database.h"
#include "project/paths.h"
#include "retrieval_bench/example_facts.h"
#include "retrieval_bench/golden.h"
#include "retrieval_bench/run.h"
#include "runtime_status/daemon_query.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Grades memory search against a file of fixed questions and returns the text, error text and pass
// flag instead of printing them. retrieval_bench settles seeding, flag conflicts and an empty
// answer file first. It then either pins a database for local searching or asks the daemon which
// build it runs, and finally hands the questions and a searcher to run. Warnings gathered on the
// way join the report in its JSON or text form.
constexpr std::string_view kDbNeedsLocal =
    "--db grades a fixed corpus in-process; pass --local with it (without --local the daemon answers, and the "
    "daemon has its own vault)";
constexpr std::string_view kInProcess = "in-process mode \u2014 grading this binary, not the running daemon";


}  // namespace

// Shown when the file loads but holds no entries. The inserted path is the resolved one, so the
// reader learns which file to fill.
std::string empty_golden_text(const fs::path& golden) {
  return "retrieval bench \u2014 no golden queries curated, nothing to grade.\n"
         "  This file is the ANSWER KEY: question -> the fact it should return.\n"
         "  Cosine scores say two things are similar; only a key says the right\n"
         "  memory came back. Add facts you actually ask about to\n"
         "    " +
         util::path_text(golden) +
         "\n"
         "  It is the release gate because the QUESTIONS are fixed, so a change in\n"
         "  the score means a change in the system. (The pipeline itself still\n"
         "  wobbles \u2014 run --passes N and it reports its own spread.)\n"
         "  This is a DEVELOPMENT harness \u2014 its bar is calibrated against one\n"
         "  corpus and means nothing on another. You do not need to curate it.\n"
         "  Your vault already has an automatic equivalent: the daemon runs a\n"
         "  nightly selftest, and every miss it finds is written to\n"
         "  .orv/health-regressions.json and re-tested on every later run.\n"
         "  `orv-core mem health` shows it. (Its sampled %% swings 74-93 run to\n"
         "  run \u2014 read the regression count, not the percentage.)\n";
}

Result<RetrievalBenchOutput> retrieval_bench(const RetrievalBenchOptions& options, const fs::path& root,
                                             const fs::path& memory_db) {
  const fs::path golden_path = project::default_golden_path(options.golden, root);
  const std::string shown = util::path_text(golden_path);
  // Comes before loading, so seeding works while the file does not exist yet. It returns without
  // looking at the database flags.
  if (options.init) {
    auto written = retrieval_bench::seed_golden(golden_path);
    if (!written) return fail(written.error());
    // False means the file was already there and was left alone; a failed write is the error
    // above.
    if (!*written) return RetrievalBenchOutput{"golden file already exists (not touched): " + shown + "\n"};
    return RetrievalBenchOutput{"seeded golden file: " + shown +
                                "\nadd entries for facts you actually ask about, then run `mem retrieval-bench`.\n"};
  }
  // Checked before the file is loaded, so this conflict is reported even when there is nothing to
  // grade.
  if (options.db && !options.local) return fail(std::string(kDbNeedsLocal));

  auto golden = retrieval_bench::load_golden(golden_path);
  if (!golden) return fail(golden.error());
  // Ends before a database is opened or the daemon is asked.
  if (golden->entries.empty()) return RetrievalBenchOutput{empty_golden_text(golden_path)};

  RetrievalBenchOutput out;
  // With JSON the warning goes to err, because text in front of the document would make the output
  // unparseable.
  if (retrieval_bench::has_example_facts(golden->entries))
    (options.json ? out.err : out.text) += retrieval_bench::example_facts_warning();

  std::vector<std::string> warnings;
  const fs::path searched = options.db.value_or(memory_db);
  if (options.local) {
    // The live file is never opened as a snapshot, which could read it torn.
    auto opened = options.db ? open_frozen_copy(*options.db)
                             : db::Database::open_immutable(util::path_text(memory_db));
    if (!opened) return fail(std::move(opened).error());
    // The opened database is moved into the pin and must not be used here afterwards. The pin has
    // to be in place before run starts searching.
    daemon_search::pin_search_db(*std::move(opened));
    warnings.emplace_back(kInProcess);
  } else if (const auto status = runtime_status::query_daemon(root / ".orv" / "daemon.sock")) {
    // A daemon that gives no status adds no warning and does not stop the run here.
    warnings = runtime_status::build_mismatch_notice(build_identity::current(), runtime_status::daemon_build(*status));
  }

  auto report = retrieval_bench::run(*golden, options.top_k, options.passes,
                                     retrieval_bench::daemon_searcher(searched, options.scope));
  if (!report) return fail(std::move(report).error());
  // Set before the formats part, so both carry the same verdict.
  out.pass = report->pass;
  if (options.json) {
    json document = retrieval_bench::report_json(*report);
    // The key exists only when there is a warning; a reader of the JSON must expect it to be
    // absent.
    if (!warnings.empty()) document["build_warnings"] = warnings;
    out.text += document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    return out;
  }
  // These lines follow the example-facts warning, if there was one, and come before the report.
  for (const std::string& w : warnings) out.text += "[bench] " + w + "\n";
  out.text += retrieval_bench::report_text(*report, golden->entries.size());
  return out;
}

}  // namespace orv::cli::mem
