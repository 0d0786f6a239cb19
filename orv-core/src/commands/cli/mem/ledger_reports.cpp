// The ledger reports of the `mem` command.
#include "cli/mem/ledger_reports.h"

#include <fmt/format.h>

#include <ostream>

#include "cli/mem/open_memory_db.h"
#include "db/database.h"
#include "use_ledger/queues.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

// Limits the rows printed per section, not the number in the heading.
constexpr std::size_t kShownEntries = 20;

}  // namespace

// The heading gives the full size of the queue: with 25 entries it says (25) and 20 rows follow,
// in the order they were handed in.
void print_queue_section(std::string_view title, std::string_view subtitle,
                         std::span<const use_ledger::QueueEntry> entries, std::ostream& out) {
  out << '\n' << title << " (" << entries.size() << ") — " << subtitle << '\n';
  if (entries.empty()) {
    out << "  (none)\n";
    return;
  }
  // span::first requires a count no larger than the span, hence the min. The numbers are padded to
  // a minimum width, so 7 takes three places, while a count of 1234 is printed whole and shifts
  // its row.
  for (const auto& e : entries.first(std::min(entries.size(), kShownEntries)))
    out << "  " << util::first_chars(e.chunk_id, 12)
        << fmt::format("  injected {:>3} · cited {:>3} · corrected {:>2}  ", e.injected, e.cited,
                       e.corrected)
        << util::first_chars(e.text, 70) << '\n';
}

// Both sections are printed even when empty, each then showing "(none)", and the closing note
// follows in either case.
void print_queues(const use_ledger::QueuesReport& report, std::ostream& out) {
  print_queue_section("Load-bearing, never confirmed",
                      "shown to a model often, never once quoted back, and old enough that the "
                      "silence means something",
                      report.load_bearing, out);
  print_queue_section("Disputed", "you have corrected this more than once", report.disputed, out);
  out << "\nNothing here is demoted or deleted. `mem correct` settles one; `loops list` shows the "
         "disputes as open loops.\n";
}

void print_chunk_use(const use_ledger::ChunkUse& use, std::ostream& out) {
  // Without an injection the other counts, the hosts and the times are left out, and one sentence
  // explains what the absence does and does not mean.
  if (use.injected <= 0) {
    out << "chunk " << use.chunk_id
        << ": never injected since the ledger started (that is not the same as never useful — "
           "the ledger only knows what it has seen)\n";
    return;
  }
  std::string hosts;
  for (const auto& h : use.hosts) {
    if (!hosts.empty()) hosts += ", ";
    hosts += h;
  }
  out << "chunk " << use.chunk_id << '\n'
      << "  injected  " << use.injected << '\n'
      << "  cited     " << use.cited << '\n'
      << "  corrected " << use.corrected << '\n'
      << "  hosts     " << (hosts.empty() ? "—" : hosts) << '\n';
  // The two times are printed as a pair; if either is absent, neither line appears.
  if (use.first_at && use.last_at)
    out << "  first     " << *use.first_at << " UTC\n"
        << "  last      " << *use.last_at << " UTC\n";
}

// The report is built completely before anything is written, so a database that does not open or a
// query that fails leaves `out` untouched.
Status queues(const std::filesystem::path& memory_db, bool json, std::ostream& out) {
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  auto report = use_ledger::queues(**db);
  if (!report) return fail(report.error());
  // The JSON text is written exactly as the ledger module returns it, with no line end added here.
  if (json)
    out << use_ledger::queues_json_text(*report);
  else
    print_queues(*report, out);
  return {};
}

// The id is passed on as given. An answer with no injections is a normal result and is explained
// by print_chunk_use; only a failed open or lookup is an error.
Status chunk_use(const std::filesystem::path& memory_db, std::string_view chunk_id, bool json,
                 std::ostream& out) {
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  auto use = use_ledger::chunk_use(**db, chunk_id);
  if (!use) return fail(use.error());
  if (json)
    out << use_ledger::chunk_use_json_text(*use);
  else
    print_chunk_use(*use, out);
  return {};
}

Status recall_bench(const std::filesystem::path& memory_db, bool json, std::ostream& out) {
  // The database is opened only to check that it can be: the handle lives inside this if statement
  // and is gone before the message is written. A failed open returns its error and prints nothing
  // on `out`.
  if (auto db = open_memory_db(memory_db); !db) return fail(db.error());
  if (json)
    out << R"({"deferred":true,"message":"recall-bench not implemented — Stage 2 deferred per )"
           R"(PLAN-MEMORY-RETRIEVAL-PERF.md","ok":false})"
        << '\n';
  else
    out << "mem recall-bench: not implemented (Stage 2 recall harness deferred). See "
           "PLANS/0.5.73/PLAN-MEMORY-RETRIEVAL-PERF.md.\n";
  return {};
}

}  // namespace orv::cli::mem
