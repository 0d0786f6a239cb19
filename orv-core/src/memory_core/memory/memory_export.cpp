// The memory pack export: rows and files gathered, the archive built in a
// private temporary file beside the target, then renamed into place.
#include "memory/memory_export.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <map>
#include <unordered_set>

#include "db/database.h"
#include "db/sqlite_names.h"
#include "memory/embeddings.h"
#include "memory/vault_resolve.h"
#include "memory/vaults.h"
#include "project/paths.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/sha256.h"
#include "util/text.h"
#include "zip/zip_writer.h"

namespace orv::memory::export_ {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kChunkRowsSql =
    "SELECT c.id, c.path, c.start_line, c.end_line, c.text, c.hash, c.scope, c.chunk_tag, "
    "c.pinned, c.principal_id, c.project_id, c.created_at, e.embedding FROM memory_chunks c "
    "LEFT JOIN memory_embeddings e ON e.chunk_id = c.id "
    "WHERE c.archived = 0 AND c.invalid_at IS NULL";

// chunks.jsonl goes to the writer in pieces of about this size.
constexpr std::size_t kLineBatch = 64 * 1024;

// A NULL integer reads as 0; another storage class makes the row unreadable.
std::optional<std::int64_t> int_or_zero(const db::Statement& st, int column) {
  auto value = st.read_optional_int(column);
  if (!value) return std::nullopt;
  return value->value_or(0);
}

std::optional<PackChunk> read_chunk_row(const db::Statement& st) {
  auto id = st.read_text(0);
  auto path = st.read_text(1);
  auto start = int_or_zero(st, 2);
  auto end = int_or_zero(st, 3);
  auto text = st.read_text(4);
  auto hash = st.read_text(5);
  auto scope = st.read_text(6);
  auto tag = st.read_optional_text(7);
  auto pinned = int_or_zero(st, 8);
  auto principal = st.read_optional_text(9);
  auto project = st.read_optional_text(10);
  auto created = st.read_optional_text(11);
  if (!id || !path || !start || !end || !text || !hash || !scope || !tag || !pinned ||
      !principal || !project || !created) {
    return std::nullopt;
  }
  PackChunk chunk{std::move(*id),      std::move(*path),  *start,  *end,
                  std::move(*text),    std::move(*hash),  std::move(*scope),
                  std::move(*tag),     *pinned,           std::move(*principal),
                  std::move(*project), std::move(*created), std::nullopt};
  if (!st.column_is_null(12)) {
    auto blob = st.read_blob(12);
    if (!blob) return std::nullopt;
    chunk.embedding.emplace(reinterpret_cast<const char*>(blob->data()), blob->size());
  }
  return chunk;
}

// The vault pack's markdown: one entry per source path, in byte order.
Status write_vault_sources(zip::Writer& zip, const zip::DosTime& now,
                           const std::vector<vaults::VaultChunk>& members,
                           std::uint64_t& file_count) {
  std::map<std::string, std::vector<const vaults::VaultChunk*>> by_path;
  for (const auto& chunk : members) by_path[chunk.path].push_back(&chunk);
  std::vector<std::string> paths;
  paths.reserve(by_path.size());
  for (const auto& [path, chunks] : by_path) paths.push_back(path);
  const std::vector<std::string> names = vault_entry_names(paths);
  std::size_t i = 0;
  for (const auto& [path, chunks] : by_path) {
    std::string body = vault_entry_header(path);
    body += "\n\n";
    for (const vaults::VaultChunk* chunk : chunks) {
      body.append(util::trim(chunk->text));
      body += "\n\n";
    }
    if (auto added = zip.add(names[i++], now, body); !added) return added;
    ++file_count;
  }
  return {};
}

// The full pack's markdown: MEMORY.md, then the memory folder's notes.
Status write_workspace_files(zip::Writer& zip, const zip::DosTime& now, const fs::path& workspace,
                             bool include_imports, std::uint64_t& file_count) {
  const fs::path memory_md = workspace / kMemoryMdEntry;
  std::error_code ec;
  if (fs::is_regular_file(memory_md, ec)) {
    if (auto text = util::read_file(memory_md); text && util::is_valid_utf8(*text)) {
      if (auto added = zip.add(kMemoryMdEntry, now, *text); !added) return added;
    }
  }
  auto files = project::collect_memory_files(workspace);
  if (!files) return fail(files.error());
  for (const project::MemoryFile& file : *files) {
    if (!include_imports && file.relative.starts_with("memory/imports/")) continue;
    auto text = util::read_file(file.path);
    if (!text || !util::is_valid_utf8(*text)) continue;
    if (auto added = zip.add(file.relative, now, *text); !added) return added;
    ++file_count;
  }
  return {};
}

}  // namespace

std::string install_id(const fs::path& workspace) {
  std::error_code ec;
  fs::path canonical = fs::canonical(workspace, ec);
  if (ec) canonical = workspace;
  return util::sha256_hex(util::path_text(canonical)).substr(0, 16);
}

Result<std::vector<PackChunk>> pack_chunk_rows(db::Database& memory_db, bool vault_selected,
                                               bool include_imports,
                                               const std::optional<std::string>& project) {
  std::string sql(kChunkRowsSql);
  const bool by_project = !vault_selected && project.has_value();
  if (!vault_selected) {
    if (!include_imports) sql += " AND c.scope NOT LIKE 'import:%'";
    if (by_project) sql += " AND (c.project_id IS NULL OR c.project_id = ?1)";
  }
  return memory_db.with([&](db::Connection& c) -> Result<std::vector<PackChunk>> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    if (by_project) {
      if (auto bound = st->bind(1, *project); !bound) return fail(bound.error());
    }
    std::vector<PackChunk> rows;
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      if (auto row = read_chunk_row(*st)) rows.push_back(std::move(*row));
    }
    return rows;
  });
}

Result<PackSummary> export_pack(db::Database& memory_db, const fs::path& workspace,
                                const fs::path& output, const PackOptions& options) {
  PackSummary summary;
  summary.path = util::path_text(output);
  const zip::DosTime now = zip::utc_reading(static_cast<std::int64_t>(std::time(nullptr)));

  // The vault first: a missing one ends the export before any file exists.
  std::optional<vaults::Vault> vault;
  std::vector<vaults::VaultChunk> members;
  if (options.vault) {
    auto found = vaults::get_by_name(memory_db, *options.vault);
    if (!found) return fail(found.error());
    auto resolved = vaults::resolve(memory_db, *found);
    if (!resolved) return fail(resolved.error());
    vault = std::move(*found);
    members = std::move(*resolved);
  }

  if (output.has_parent_path()) {
    std::error_code ignored;
    fs::create_directories(output.parent_path(), ignored);
  }
  // The pack holds the person's memory: private, whatever the file had.
  auto file = util::AtomicFile::open(output, {.mode = 0600, .keep_link = true});
  if (!file) return fail(file.error().context(fmt::format("create pack {}", summary.path)));
  auto zip = zip::Writer::open_fd(file->fd(), summary.path);
  if (!zip) return fail(zip.error());

  if (vault) {
    if (auto st = write_vault_sources(*zip, now, members, summary.file_count); !st)
      return fail(st.error());
  } else {
    if (auto st = write_workspace_files(*zip, now, workspace, options.include_imports,
                                        summary.file_count);
        !st) {
      return fail(st.error());
    }
  }

  auto rows = pack_chunk_rows(memory_db, vault.has_value(), options.include_imports,
                              options.project);
  if (!rows) return fail(rows.error());
  std::unordered_set<std::string_view> member_ids;
  member_ids.reserve(members.size());
  for (const auto& chunk : members) member_ids.insert(chunk.id);

  const std::string model = embeddings::active_model_id();
  if (auto begun = zip->begin(kChunksEntry, now); !begun) return fail(begun.error());
  std::string lines;
  lines.reserve(kLineBatch + 4096);
  for (const PackChunk& chunk : *rows) {
    if (vault && !member_ids.contains(chunk.id)) continue;
    append_chunk_line(chunk, model, lines);
    ++summary.chunk_count;
    if (chunk.embedding) ++summary.embedding_count;
    if (lines.size() >= kLineBatch) {
      if (auto written = zip->write(lines); !written) return fail(written.error());
      lines.clear();
    }
  }
  if (auto written = zip->write(lines); !written) return fail(written.error());

  Manifest manifest;
  manifest.chunk_count = summary.chunk_count;
  manifest.embedding_count = summary.embedding_count;
  manifest.embedding_model = model;
  manifest.file_count = summary.file_count;
  manifest.include_imports = options.include_imports;
  manifest.install_id = install_id(workspace);
  manifest.project = options.project;
  if (vault) {
    ManifestVault section{vault->name, vault->rules, {}};
    section.chunk_ids.reserve(members.size());
    for (const auto& chunk : members) section.chunk_ids.push_back(chunk.id);
    manifest.vault = std::move(section);
  }
  if (auto added = zip->add(kManifestEntry, now, manifest_text(manifest)); !added)
    return fail(added.error());
  if (auto finished = zip->finish(); !finished) return fail(finished.error());

  if (auto committed = file->commit(); !committed)
    return fail(committed.error().context(fmt::format("write pack {}", summary.path)));
  return summary;
}

}  // namespace orv::memory::export_
