// The `mem export` front.
#include "cli/mem/export.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/mem/memory_files.h"
#include "db/database.h"
#include "memory/memory_export.h"
#include "memory/paste_digest.h"
#include "util/atomic_write.h"
#include "util/text.h"

namespace orv::cli::mem {

// Only the ends are trimmed, so "claude paste" with an inner space matches nothing and fails. The
// error quotes the normalised text, not what was typed: " Markdown " is reported as 'markdown'.
Result<ExportForm> export_form(std::string_view format) {
  const std::string form = util::to_lower(util::trim(format));
  if (form == "pack" || form == "zip") return ExportForm::Pack;
  if (form == "claude-paste" || form == "claude" || form == "paste") return ExportForm::ClaudePaste;
  return fail(fmt::format("unknown export format '{}' \u2014 expected: pack | claude-paste", form));
}

std::filesystem::path default_pack_path(const std::filesystem::path& workspace,
                                        const std::optional<std::string>& vault) {
  if (!vault) return workspace / "orv-memory-pack.zip";
  std::string name = *vault;
  // Spaces are replaced one for one and runs are not merged, so "My  Family Notes" gives
  // "orv-vault-My--Family-Notes.zip".
  std::ranges::replace(name, ' ', '-');
  return workspace / fmt::format("orv-vault-{}.zip", name);
}

Result<std::string> export_memory(const std::filesystem::path& memory_db,
                                  const ExportRequest& request) {
  // The store is opened before the format is parsed, so when both would fail the database error is
  // the one returned.
  auto opened = db::Database::new_memory(memory_db.string());
  if (!opened) return fail(std::move(opened.error()));
  db::Database& db = **opened;
  const std::filesystem::path workspace = workspace_root_from_config();
  auto form = export_form(request.format);
  if (!form) return fail(std::move(form.error()));

  if (*form == ExportForm::Pack) {
    // An explicit output path is passed on as given; only the default name is placed in the
    // workspace.
    const std::filesystem::path output =
        request.out ? *request.out : default_pack_path(workspace, request.vault);
    memory::export_::PackOptions options{.project = request.project,
                                         .vault = request.vault,
                                         .include_imports = request.include_imports};
    auto report = memory::export_::export_pack(db, workspace, output, options);
    if (!report) return fail(std::move(report.error()));
    return fmt::format("export pack {}: {} file(s), {} chunk(s) ({} with embeddings)\n",
                       report->path, report->file_count, report->chunk_count,
                       report->embedding_count);
  }

  // The digest call below takes no vault, so the request is refused here instead of quietly
  // yielding a digest that ignores it.
  if (request.vault)
    return fail("--vault is pack-only for now (claude-paste vault digests are a follow-on)");
  auto digest = memory::export_::claude_paste_digest(db, workspace, request.budget);
  if (!digest) return fail(std::move(digest.error()));
  // The digest itself is the answer here, with no summary line mixed in, so standard output can be
  // piped or pasted as it is.
  if (!request.out) return *std::move(digest);
  if (auto written = util::write_file_atomically(*request.out, *digest, {.keep_link = true});
      !written)
    return fail(std::move(written.error()));
  // The count comes from utf8_length and not from size(), which would give bytes and overstate
  // text with non-ASCII characters.
  return fmt::format("wrote {} chars \u2192 {}\n", util::utf8_length(*digest),
                     util::path_text(*request.out));
}

}  // namespace orv::cli::mem
