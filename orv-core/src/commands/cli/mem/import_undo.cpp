// `mem import-undo`; see import_undo.h.
#include "cli/mem/import_undo.h"

#include <fmt/format.h>

#include <ostream>
#include <system_error>

#include "db/database.h"
#include "gateway_store/import_rows.h"
#include "memory/import/import_source.h"
#include "memory/import/import_undo.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace fs = std::filesystem;
namespace imp = memory::import;

// Walks with the error_code overloads, so an unreadable or missing folder gives 0 instead of an
// exception. An error further down ends the walk and returns the count reached so far.
std::uint64_t count_files_recursive(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t files = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // A link to a folder counts as a folder here, because is_directory follows links. An entry
    // whose type cannot be read answers false and is counted as a file.
    if (!it->is_directory(type_ec)) ++files;
  }
  return files;
}

Status import_undo(const fs::path& memory_db, const fs::path& project, const fs::path& workspace,
                   std::string_view job_id, std::ostream& out) {
  auto opened = db::Database::new_memory(util::path_text(memory_db));
  if (!opened) return fail(std::move(opened.error()));
  db::Database& db = **opened;

  auto stored = imp::import_job_source(db, job_id);
  if (!stored) return fail(std::move(stored.error()));
  // A job without a row and a source name that does not parse both leave `kind` empty, so the one
  // check below covers them before anything is deleted.
  const auto kind = *stored ? imp::parse_import_source(**stored) : std::nullopt;
  if (!kind) return fail(fmt::format("no import job '{}' found (or its source is unknown)", job_id));
  const std::string_view name = imp::source_name(*kind);

  // The slash before the % ties the pattern to this source's own folder, so a source whose name
  // merely begins the same way stays outside it.
  auto chunks = imp::import_undo_delete(db, fmt::format("memory/imports/{}/%", name));
  if (!chunks) return fail(std::move(chunks.error()));

  std::uint64_t files = 0;
  const fs::path folder = workspace / "memory" / "imports" / std::string(name);
  std::error_code ec;
  if (fs::is_directory(folder, ec)) {
    // Counted before the removal, since afterwards there is nothing left to walk.
    files = count_files_recursive(folder);
    fs::remove_all(folder, ec);  // what cannot go stays; the chunks are gone either way
  }

  // Stays empty for sources that are not conversations, so the summary line then has no gateway
  // part at all.
  std::string gateway_part;
  if (imp::is_conversation_source(*kind)) {
    auto conversations =
        gateway_store::delete_import_conversations(gateway_store::project_gateway_db(project), name);
    if (!conversations) return fail(std::move(conversations.error()));
    gateway_part = fmt::format(", {} gateway conversation(s)", *conversations);
  }

  // Marked last: a failed chunk or gateway deletion returns earlier and leaves the job unmarked.
  if (auto marked = imp::mark_import_undone(db, job_id); !marked) return fail(std::move(marked.error()));
  out << fmt::format("import undo [{}]: removed {} chunk(s), {} file(s){} from source '{}' (coarse — all {} imports)\n",
                     job_id, *chunks, files, gateway_part, name, name);
  return {};
}

}  // namespace orv::cli::mem
