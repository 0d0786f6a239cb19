// `mem correct`; see correct.h.
#include "cli/mem/correct.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

#include "cli/mem/memory_files.h"
#include "cli/mem/store.h"
#include "cli/mem/tool_fiction.h"
#include "db/database.h"
#include "memory/correction.h"
#include "sqlite/like.h"
#include "util/text.h"

namespace orv::cli::mem {

namespace {

namespace fs = std::filesystem;
namespace correction = memory::correction;

// Compared with size(), so it counts bytes after trimming: four letters of two bytes each reach
// the minimum.
constexpr std::size_t kMinWrongBytes = 8;
constexpr std::string_view kNoMatch =
    "no matching wrong chunk found — search first (`mem search` / memory_get), then correct with --chunk-id or a "
    "longer --wrong snippet";

// The chunks that hold the wrong fact, in order of finding, each id once.
Result<std::vector<memory::CorrectionCandidate>> matches(db::Database& db, const std::optional<std::string>& id,
                                                         const std::vector<std::string>& snippets) {
  // An id takes the place of the text search, so the snippets are not looked at in that case.
  if (id) return correction::correct_chunk_by_id(db, *id);
  std::vector<memory::CorrectionCandidate> found;
  for (const std::string& snippet : snippets) {
    // The snippet is escaped before the outer percent signs are added, so those two act as the
    // wildcards and a percent sign typed by the user is matched as text.
    auto rows = correction::correct_find_wrong(db, "%" + sqlite::like_escaped(snippet) + "%");
    if (!rows) return fail(rows.error());
    for (auto& row : *rows) {
      // A chunk that holds two of the snippets comes back from both searches. It is kept at its
      // first place, so it cannot be listed twice among the losers.
      if (std::ranges::none_of(found, [&](const auto& f) { return f.id == row.id; })) found.push_back(std::move(row));
    }
  }
  return found;
}

}  // namespace

// Checks the request, finds the wrong chunks, stores the right fact, then supersedes. Each step
// returns on failure, so a request that is refused or matches nothing never gets as far as the
// store.
Status correct(const fs::path& memory_db, const CorrectRequest& request, const fs::path& workspace,
               std::ostream& out, std::ostream& err) {
  const std::string right(util::trim(request.right));
  if (right.empty()) return fail("right (corrected fact) is empty");
  if (is_tool_fiction(right)) {
    if (request.json)
      out << nlohmann::json{{"error", "refused: corrected text is a bare tool invocation, not a fact"},
                            {"guard", "storage-boundary"},
                            {"ok", false}}
                 .dump()
          << '\n'
          << std::flush;
    return fail("mem correct refused: right text is tool-fiction");
  }
  std::optional<std::string> id;
  std::vector<std::string> snippets;
  // --chunk-id wins over --wrong: when it is given, `snippets` stays empty, and the strip callback
  // below relies on that to tell the two modes apart.
  if (request.chunk_id) {
    id = std::string(util::trim(*request.chunk_id));
    if (id->empty()) return fail("--chunk-id is empty");
  } else {
    for (const std::string& w : request.wrong) snippets.emplace_back(util::trim(w));
    // any_of is false for an empty list, so a request without --wrong needs its own test. One
    // short snippet is enough to refuse them all.
    if (snippets.empty() ||
        std::ranges::any_of(snippets, [](const std::string& s) { return s.size() < kMinWrongBytes; }))
      return fail("--wrong too short (min 8 chars) — refusing a broad supersede");
  }

  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  // Matched before the right fact is stored, so its chunk is never a match.
  auto matched = matches(**db, id, snippets);
  if (!matched) return fail(matched.error());
  if (matched->empty()) {
    if (request.json) out << nlohmann::json{{"error", kNoMatch}, {"ok", false}}.dump() << '\n' << std::flush;
    return fail(std::string(kNoMatch));
  }

  const StoreRequest store_request{right, request.tag, std::nullopt, std::nullopt, false};
  auto stored = store_fact(memory_db, store_request, workspace, err);
  if (!stored) return fail(stored.error());
  // The winner's id is looked up from the fact as stored, because the supersede step works on
  // chunk ids.
  auto winner = correction::correct_resolve_winner(**db, stored->fact);
  if (!winner) return fail(winner.error());

  std::vector<std::string> losers;
  // The winner can itself be among the matches, for instance when the right text was already a
  // chunk containing the snippet. It is left out so that it does not supersede itself: matches a
  // and b with winner b leave a.
  for (const auto& m : *matched)
    if (m.id != *winner) losers.push_back(m.id);
  std::uint64_t files_cleaned = 0;
  // Handed to correct_supersede to run before its commit, so an error from the file clean-up is
  // passed back there. It captures locals by reference and must not outlive this call.
  const correction::BeforeCommit strip = [&](const std::vector<memory::RemovedChunk>& rows) -> Status {
    // Starting from zero keeps the reported number to one run, should the callback be called
    // again.
    files_cleaned = 0;
    // In --chunk-id mode there is no text to look for, so the removed rows are passed on with no
    // snippet.
    if (snippets.empty()) {
      auto cleaned = strip_source_lines(rows, std::nullopt, workspace);
      if (!cleaned) return fail(cleaned.error());
      files_cleaned = *cleaned;
      return {};
    }
    // Every snippet gets a pass over the same removed rows and the results are added up, so passes
    // returning 2 and 1 report 3.
    for (const std::string& snippet : snippets) {
      auto cleaned = strip_source_lines(rows, snippet, workspace);
      if (!cleaned) return fail(cleaned.error());
      files_cleaned += *cleaned;
    }
    return {};
  };
  auto outcome = correction::correct_supersede(**db, *winner, losers, strip);
  if (!outcome) return fail(outcome.error());

  // Success is printed after the supersede has returned without error, so neither form can
  // announce a correction that failed. The JSON lists the superseded ids, the text line just their
  // number.
  if (request.json) {
    out << nlohmann::json{{"files_cleaned", files_cleaned},
                          {"import_removed", outcome->import_removed},
                          {"ok", true},
                          {"reason", correction::kCorrectionReason},
                          {"superseded", outcome->superseded},
                          {"winner", *winner}}
               .dump()
        << '\n';
    return {};
  }
  out << fmt::format("corrected: stored winner {}; superseded {} chunk(s); files_cleaned={}; import_removed={}\n",
                     *winner, outcome->superseded.size(), files_cleaned, outcome->import_removed);
  return {};
}

}  // namespace orv::cli::mem
