// `mem reject`; see reject.h.
#include "cli/mem/reject.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>
#include <vector>

#include "cli/mem/memory_files.h"
#include "db/database.h"
#include "memory/chunk_removal.h"
#include "sqlite/like.h"
#include "util/text.h"

namespace orv::cli::mem {

namespace {

// Deletes imported or captured chunks by id or snippet and cleans their source lines out of the
// memory files. reject checks its input before it opens the database, then gives the removal a
// callback that strips the files. The limit applies to the trimmed snippet when no chunk id is
// given: "abcde" is refused, "abcdef" passes.
constexpr std::size_t kMinSnippetBytes = 6;

}  // namespace

Status reject(const std::filesystem::path& memory_db, const RejectRequest& request,
              const std::filesystem::path& workspace, std::ostream& out, std::ostream& err) {
  const std::string_view snippet =
      request.snippet ? util::trim(*request.snippet) : std::string_view{};
  std::string id;
  if (request.chunk_id) {
    id = std::string(util::trim(*request.chunk_id));
    // A blank id is refused and does not fall back to the snippet.
    if (id.empty()) return fail("--chunk-id is empty");
  } else if (snippet.size() < kMinSnippetBytes) {
    return fail("snippet too short (min 6 chars) — refusing a broad delete");
  }

  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());

  std::uint64_t files_cleaned = 0;
  const std::optional<std::string_view> strip_snippet =
      snippet.empty() ? std::nullopt : std::optional<std::string_view>(snippet);
  // Runs inside the removal, before its commit. Returning the error of a failed strip lets the
  // removal fail instead of committing; files_cleaned stays 0 unless the strip succeeds.
  const memory::removal::BeforeCommit strip =
      [&](const std::vector<memory::RemovedChunk>& rows) -> Status {
    auto cleaned = strip_source_lines(rows, strip_snippet, workspace);
    if (!cleaned) return fail(cleaned.error());
    files_cleaned = *cleaned;
    return {};
  };
  // Escaping makes "%" and "_" in the snippet match literally, so only the two outer "%" act as
  // wildcards.
  auto outcome = request.chunk_id ? memory::removal::reject_by_chunk_id(**db, id, strip)
                                  : memory::removal::reject_by_snippet(
                                        **db, "%" + sqlite::like_escaped(snippet) + "%", strip);
  if (!outcome) return fail(outcome.error());

  // Only an existing chunk that was not removed is a refusal. An unknown id passes on and reports
  // 0 removed as a success.
  if (request.chunk_id && outcome->removed == 0 && outcome->exists) {
    const std::string message = fmt::format(
        "chunk {} is not import/capture-scoped — reject only removes imported or captured memory",
        id);
    if (request.json)
      out << nlohmann::json{{"error", message}, {"ok", false}, {"removed", 0}}.dump() << '\n'
          << std::flush;
    err << message << '\n';
    return fail(message);
  }
  if (request.json)
    out << nlohmann::json{{"files_cleaned", files_cleaned},
                          {"ok", true},
                          {"removed", outcome->removed}}
               .dump()
        << '\n';
  else
    out << fmt::format("rejected: removed {} import/capture chunk(s)\n", outcome->removed);
  return {};
}

}  // namespace orv::cli::mem
