// The sub-commands of `mem contradictions` and their printed forms.
#include "cli/mem/contradictions.h"

#include <fmt/format.h>

#include <type_traits>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory/contradiction_judge.h"
#include "memory/contradiction_queue.h"
#include "memory/contradiction_resolve.h"
#include "memory/contradiction_scan.h"
#include "memory/contradiction_sweep.h"
#include "memory/contradiction_verdict.h"
#include "util/json_instances.h"

namespace orv::cli::mem {
namespace {

namespace ct = memory::contradictions;
namespace sub = cmd::mem_contradictions_cmd;
using nlohmann::json;

// One compact JSON line; text that cannot be written (bad UTF-8) is the
// command's error, with nothing printed.
template <class Json>
Result<std::string> json_line(const Json& value) {
  // dump() throws a json::exception when a string holds invalid UTF-8. It is caught here so the
  // caller gets an ordinary error Result instead of an exception.
  try {
    return value.dump() + "\n";
  } catch (const json::exception& e) {
    return fail(std::string("contradictions report: ") + e.what());
  }
}

// The judge's configuration; one that does not load is no reason to stop.
config::memory_config::MemoryConfig load_config() {
  return config::memory_config::MemoryConfig::load().value_or(config::memory_config::MemoryConfig{});
}

// c.documents moves both sides of the comparison together: documents are set against first-party
// chunks, otherwise imports against native ones. Changing one side alone would compare classes
// that neither mode pairs.
Result<std::string> scan(db::Database& memory, const sub::Scan& c) {
  const ct::ChunkClass import_side = c.documents ? ct::ChunkClass::Document : ct::ChunkClass::Import;
  const ct::ChunkClass native_side = c.documents ? ct::ChunkClass::FirstParty : ct::ChunkClass::Native;
  auto report = ct::scan(memory, load_config(), c.max_judgements, c.min_cosine, import_side, native_side, c.full);
  if (!report) return fail(std::move(report.error()));
  if (c.json) {
    // report_json_text returns finished text rather than a json value, so json_line cannot wrap it
    // and the same exception has to be caught here.
    try {
      return ct::report_json_text(*report) + "\n";
    } catch (const json::exception& e) {
      return fail(std::string("contradictions report: ") + e.what());
    }
  }
  return contradictions_scan_text(*report);
}

// The order matters: candidates are judged first, then open rows are swept, then the backlog is
// counted. Thus `waiting` is what remains after this run, not what it started with.
Result<std::string> judge(db::Database& memory, const sub::Judge& c) {
  auto report = ct::judge_candidates(memory, load_config(), c.max_judgements);
  if (!report) return fail(std::move(report.error()));
  // The two counts after the judge are reports only: a failure reads as 0.
  const std::int64_t swept = ct::contradictions_sweep_open(memory).value_or(0);
  const std::int64_t waiting = ct::count_candidates(memory).value_or(0);
  if (c.json) return contradictions_judge_json(*report, swept, waiting);
  return contradictions_judge_text(*report, swept, waiting);
}

// c.all goes to the query and to the text form, so an empty result is worded for the rows that
// were asked for: "no recorded" with it, "no open" without.
Result<std::string> list(db::Database& memory, const sub::List& c) {
  auto rows = ct::list_rows(memory, c.all);
  if (!rows) return fail(std::move(rows.error()));
  if (!c.json) return contradictions_list_text(*rows, c.all);
  // It starts as an explicit array because a default json value is null; with no rows the output
  // is then an empty list under "contradictions".
  json out = json::array();
  for (const ct::ContradictionRow& row : *rows) out.push_back(ct::row_json(row));
  return json_line(json{{"contradictions", std::move(out)}});
}

Result<std::string> resolve(db::Database& memory, const sub::Resolve& c) {
  auto status = ct::resolve(memory, c.id, c.keep);
  if (!status) return fail(std::move(status.error()));
  if (c.json) return json_line(json{{"id", c.id}, {"ok", true}, {"status", *status}});
  return fmt::format("resolved #{}: {}\n", c.id, *status);
}

}  // namespace

// Opens the database once and hands it to the one sub-command that was chosen. An empty command is
// refused before the database is opened, so visit always has a choice to work on.
Result<std::string> contradictions(const std::filesystem::path& memory_db,
                                   const cmd::MemContradictionsCommand& command) {
  if (command.empty()) return fail(std::string("mem contradictions: no sub-command chosen"));
  auto opened = db::Database::new_memory(memory_db.string());
  if (!opened) return fail(std::move(opened.error()));
  // This reference borrows from `opened`, which must stay alive until visit has returned.
  db::Database& memory = **opened;
  return command.visit([&](const auto& c) -> Result<std::string> {
    using T = std::decay_t<decltype(c)>;
    // With if constexpr only the branch for the visited type is compiled, so each helper can take
    // its own argument type. The last branch takes whatever is left, which has to be something
    // resolve accepts.
    if constexpr (std::is_same_v<T, sub::Scan>) return scan(memory, c);
    else if constexpr (std::is_same_v<T, sub::Judge>) return judge(memory, c);
    else if constexpr (std::is_same_v<T, sub::List>) return list(memory, c);
    else return resolve(memory, c);
  });
}

std::uint64_t dismissed_count(const ct::ContradictionReport& r) {
  // The counts are unsigned, so a plain subtraction would wrap round to a huge number. With 5
  // judged and 2 + 3 + 1 = 6 settled the answer is 0; with 10 judged it is 4.
  const std::uint64_t settled = r.superseded + r.contradictions_found + r.judge_errors;
  return settled > r.judged ? 0 : r.judged - settled;
}

std::string contradictions_scan_text(const ct::ContradictionReport& r) {
  return fmt::format(
      "scan: {} import chunks \u2192 {} candidate pairs; judged {} ({} skipped as already-judged, {} errors); {} "
      "contradiction(s) queued\n",
      r.import_chunks, r.candidate_pairs, r.judged, r.skipped_already_judged, r.judge_errors, r.contradictions_found);
}

// The dismissed figure is derived from the report by dismissed_count, while `swept` and `waiting`
// come from the caller because they are counted outside the report.
std::string contradictions_judge_text(const ct::ContradictionReport& r, std::int64_t swept, std::int64_t waiting) {
  return fmt::format(
      "judge: {} candidate(s) read, {} filtered without a call, judged {} ({} errors); {} confirmed, {} "
      "auto-superseded, {} dismissed; {} swept from open; {} still waiting\n",
      r.candidate_pairs, r.filtered, r.judged, r.judge_errors, r.contradictions_found, r.superseded,
      dismissed_count(r), swept, waiting);
}

Result<std::string> contradictions_judge_json(const ct::ContradictionReport& r, std::int64_t swept,
                                              std::int64_t waiting) {
  // nlohmann::json keeps object keys sorted, so the two added keys take their alphabetical places
  // and the order of these assignments does not show in the output.
  json out = ct::report_json(r);
  out["candidate_backlog"] = waiting;
  out["swept_open"] = swept;
  return json_line(out);
}

std::string contradictions_list_text(const std::vector<ct::ContradictionRow>& rows, bool all) {
  if (rows.empty()) return fmt::format("no {} contradictions\n", all ? "recorded" : "open");
  std::string out;
  // Missing scopes fall back to "import" and "native", a missing slot or value to "?". The sources
  // suffix appears from two sources up, so a row with one source ends right after the memory
  // value.
  for (const ct::ContradictionRow& row : rows) {
    out += fmt::format("#{} [{}] slot: {} \u2014 history ({}) says: {} | memory ({}) says: {}{}\n", row.id, row.status,
                       row.slot.value_or("?"), row.import_scope.value_or("import"), row.import_value.value_or("?"),
                       row.native_scope.value_or("native"), row.native_value.value_or("?"),
                       row.sources > 1 ? fmt::format(" \u00b7 {} sources", row.sources) : std::string());
  }
  return out;
}

}  // namespace orv::cli::mem
