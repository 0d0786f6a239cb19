// The principal folders, their source files and their `sources.json`.
#include "memory/import/principal_store.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "config/json_record.h"
#include "db/database.h"
#include "memory/chunker.h"
#include "memory/import/import_jobs.h"
#include "memory/import/sanitize.h"
#include "memory/sync.h"
#include "principal/principal.h"
#include "sqlite/like.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::memory::import::principal {
namespace fs = std::filesystem;
namespace {

// Maps the id of a hub member or a hub's brand to a folder below the workspace and keeps its
// source files, its index and the matching database rows in step. A write passes from
// write_source_file, which takes the folder's lock, to write_source_file_locked, which reads the
// index first, changes file and rows, and saves the index last. Removing a source is the same path
// with an empty text, so both share one order of steps. A caller that already holds the folder's
// lock goes straight to the locked variant.
constexpr std::string_view kMemberPrefix = "principal:member:";
constexpr std::string_view kHubPrefix = "principal:hub:";
constexpr std::string_view kBrandSuffix = ":brand";
constexpr std::string_view kSourcesFile = "sources.json";
constexpr std::string_view kLockFile = "sources.lock";
constexpr std::size_t kMaxSourceBytes = 300;
constexpr auto kLockWait = std::chrono::minutes(2);

// Looks at the byte at i and, after C2, at the one behind it. The cast matters: where char is
// signed, C2 would be negative and pass as below 0x20, so ordinary accented text would be refused.
// C2 A0 is let through, as A0 lies above 9F.
bool is_control_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x20 || b == 0x7F) return true;
  // U+0080..U+009F in UTF-8: C2 80..C2 9F.
  if (b == 0xC2 && i + 1 < s.size()) {
    const auto next = static_cast<unsigned char>(s[i + 1]);
    return next >= 0x80 && next <= 0x9F;
  }
  return false;
}

// Without a colon, find gives npos and substr keeps the whole text, so "x" has the kind "x".
std::string_view source_kind(std::string_view source) { return source.substr(0, source.find(':')); }

Error not_a_hub_principal(std::string_view id) {
  return Error(fmt::format("{} is not a hub principal", util::quoted(id)));
}

// The whole file replaced through the atomic writer, its folders made first.
Status write_atomic(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // The error code decides, not the return value: create_directories also answers false when the
    // folder already exists.
    if (ec) {
      return fail(
          Error(ec.message())
              .context(fmt::format("create folder {}", util::path_text(path.parent_path()))));
    }
  }
  return util::write_file_atomically(path, bytes);
}

}  // namespace

WritablePrincipal WritablePrincipal::member_of(std::string hub, std::string member) {
  WritablePrincipal p;
  p.kind = Kind::Member;
  // The id is put together before hub and member are moved from; in the other order it would be
  // built from emptied strings.
  p.id = std::string(kMemberPrefix) + hub + ":" + member;
  p.hub = std::move(hub);
  p.member = std::move(member);
  return p;
}

WritablePrincipal WritablePrincipal::brand_of(std::string hub) {
  WritablePrincipal p;
  p.kind = Kind::BrandHub;
  p.id = std::string(kHubPrefix) + hub + std::string(kBrandSuffix);
  p.hub = std::move(hub);
  return p;
}

std::optional<WritablePrincipal> writable_principal(std::string_view id) {
  // The slicing below leans on this check: it takes a colon after the hub for granted, and treats
  // an id without the member prefix as a brand id ending in ":brand".
  if (!orv::principal::is_valid_member_or_hub_id(id)) return std::nullopt;
  if (id.starts_with(kMemberPrefix)) {
    const std::string_view rest = id.substr(kMemberPrefix.size());
    const auto colon = rest.find(':');
    return WritablePrincipal::member_of(std::string(rest.substr(0, colon)),
                                        std::string(rest.substr(colon + 1)));
  }
  const std::string_view rest = id.substr(kHubPrefix.size());
  // "principal:hub:acme:brand" leaves "acme:brand", 10 characters; cutting the 6 of ":brand" gives
  // "acme".
  return WritablePrincipal::brand_of(
      std::string(rest.substr(0, rest.size() - kBrandSuffix.size())));
}

// The gate for the functions here that take an id: they go on only if this yields a folder, so an
// id that does not parse never becomes a path.
std::optional<std::string> principal_label(std::string_view id) {
  const auto who = writable_principal(id);
  if (!who) return std::nullopt;
  if (who->kind == WritablePrincipal::Kind::Member)
    return "memory/imports/hub/" + who->hub + "/member/" + who->member;
  return "memory/imports/hub/" + who->hub + "/brand";
}

Status validate_source(std::string_view source) {
  const auto colon = source.find(':');
  const std::string_view kind = source_kind(source);
  // The colon needs its own test, because "seed" alone already has a valid kind. It also makes
  // colon + 1 below a real position.
  if (colon == std::string_view::npos ||
      (kind != "seed" && kind != "turn" && kind != "knowledge")) {
    return fail(
        fmt::format("source {} must be seed:<…>, turn:<…> or knowledge:<…>", util::quoted(source)));
  }
  bool control = false;
  for (std::size_t i = 0; i < source.size() && !control; ++i) control = is_control_at(source, i);
  // The limit counts bytes of the whole source, kind and colon included, so a letter that takes
  // two bytes in UTF-8 counts twice.
  if (control || source.size() > kMaxSourceBytes || util::trim(source.substr(colon + 1)).empty()) {
    return fail(fmt::format("source {} must name something after {}: (one line, at most {} bytes)",
                            util::quoted(source), kind, kMaxSourceBytes));
  }
  return {};
}

// The name after the colon enters only through the hash, so a slash or space in it cannot shape
// the path. The kind is hashed too, which keeps "seed:a" and "turn:a" apart.
std::string source_file_name(std::string_view source) {
  return std::string(source_kind(source)) + "-" + util::sha256_hex(source).substr(0, 16) + ".md";
}

std::string import_header(std::string_view id, std::string_view source) {
  std::string_view who = id;
  if (who.starts_with("principal:")) who.remove_prefix(std::string_view("principal:").size());
  return fmt::format("## Imported memory ({}, {}, import:hub)\n\n", who, source_kind(source));
}

Result<PrincipalSources> read_sources(const fs::path& path) {
  std::error_code ec;
  // Only a file that is really absent may count as empty, since a writer would save that empty
  // record over the existing entries. Other errors fall through to the read below, which reports
  // them. symlink_status does not follow links, so a dangling link counts as present and is not
  // mistaken for a new folder.
  if (!fs::exists(fs::symlink_status(path, ec))) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return PrincipalSources{};
  }
  auto text = util::read_file(path);
  if (!text) return fail(text.error().context(fmt::format("read {}", util::path_text(path))));
  auto parsed = config::json_record::read_text<PrincipalSources>(*text);
  if (!parsed)
    return fail(fmt::format("{} unreadable: {}", util::path_text(path), parsed.error().message()));
  return *std::move(parsed);
}

Result<std::map<std::string, SourceEntry>> load_sources(const fs::path& root, std::string_view id) {
  const auto folder = principal_label(id);
  if (!folder) return fail(not_a_hub_principal(id));
  auto record = read_sources(root / *folder / kSourcesFile);
  if (!record) return std::unexpected(record.error());
  return std::move(record->sources);
}

// The lock file lives inside the folder, so the folder has to exist first. Taking the lock
// therefore leaves a folder behind even if the write that follows fails.
Result<util::AdvisoryLock> lock_principal_folder(const fs::path& root, std::string_view folder) {
  const fs::path dir = root / folder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return fail(Error(ec.message()).context(fmt::format("create folder {}", util::path_text(dir))));
  return util::lock_exclusively(dir / kLockFile, kLockWait);
}

Result<std::uint64_t> write_source_file(db::Database& db, const fs::path& root, std::string_view id,
                                        std::string_view source, std::string_view text,
                                        std::optional<std::string_view> hash, bool document,
                                        const ImportWriteSeams& seams) {
  const auto folder = principal_label(id);
  // Checked before locking, so that a refused id creates no folder.
  if (!folder) return fail(not_a_hub_principal(id));
  // The lock stays in this local until the locked call has returned, which covers the final save
  // of the index.
  auto lock = lock_principal_folder(root, *folder);
  if (!lock) return std::unexpected(lock.error());
  return write_source_file_locked(db, root, id, source, text, hash, document, seams);
}

Result<std::uint64_t> write_source_file_locked(db::Database& db, const fs::path& root,
                                               std::string_view id, std::string_view source,
                                               std::string_view text,
                                               std::optional<std::string_view> hash, bool document,
                                               const ImportWriteSeams& seams) {
  const auto folder = principal_label(id);
  if (!folder) return fail(not_a_hub_principal(id));
  const std::string file = source_file_name(source);
  const std::string rel = *folder + "/" + file;
  const fs::path sources_path = root / *folder / kSourcesFile;

  // The full record is loaded because the save at the end replaces the whole file: the entries of
  // other sources survive only by being carried through here.
  auto record = read_sources(sources_path);
  if (!record) return std::unexpected(record.error());
  record->principal = std::string(id);

  // The default embedder is built only when the seams bring none. It is held in a local because
  // the reference below needs an object that lives until the function ends.
  const sync::Embedder own = seams.embedder ? sync::Embedder{} : sync::default_embedder();
  const sync::Embedder& embedder = seams.embedder ? *seams.embedder : own;

  std::uint64_t chunks = 0;
  if (!text.empty()) {
    if (auto written = write_atomic(root / rel, text); !written)
      return std::unexpected(written.error());
    // Changes the record in memory only; an error further down returns before it is saved. Writing
    // a source again without a hash drops the hash its entry had.
    record->sources[std::string(source)] =
        SourceEntry{file, hash ? std::optional<std::string>(std::string(*hash)) : std::nullopt};
    auto indexed = sync::index_file(db, root, rel, text, document, embedder);
    if (!indexed) return std::unexpected(indexed.error());
    // A failed embedding arrives as an outcome of a successful call, so the error check above does
    // not catch it.
    if (indexed->outcome == sync::IndexOutcome::EmbeddingFailed)
      return fail(fmt::format("embedding failed for {}", rel));
    // An unchanged file is not chunked again by the indexer; its count is the
    // chunker's.
    chunks = indexed->outcome == sync::IndexOutcome::Unchanged && indexed->produced == 0
                 ? chunker::chunk_document(rel, text, document, embedder.max_chunk_chars()).size()
                 : indexed->produced;
  } else {
    // Removal clears the database first, then the file, then the entry. If a step fails, the entry
    // is still in the saved index and the removal can be run again.
    auto indexed = sync::index_file(db, root, rel, "", false, embedder);
    if (!indexed) return std::unexpected(indexed.error());
    if (auto deleted = delete_path_chunks(db, rel); !deleted)
      return std::unexpected(deleted.error());
    std::error_code ec;
    const fs::path path = root / rel;
    // remove also answers false, with a clear error code, when the file vanished in the meantime;
    // only false together with an error is a failure.
    if (fs::exists(fs::symlink_status(path, ec)) && !fs::remove(path, ec) && ec) {
      return fail(Error(ec.message()).context(fmt::format("remove {}", util::path_text(path))));
    }
    // Erasing an absent key does nothing, so removing an unknown source succeeds and still saves
    // an index.
    record->sources.erase(std::string(source));
  }
  if (auto written = write_atomic(sources_path, sources_json_text(*record)); !written) {
    return std::unexpected(written.error());
  }
  return chunks;
}

Result<std::int64_t> remove_source(db::Database& db, const fs::path& root, std::string_view id,
                                   std::string_view source, const ImportWriteSeams& seams) {
  const auto folder = principal_label(id);
  if (!folder) return fail(not_a_hub_principal(id));
  // Counted before the removal, as the rows are gone afterwards.
  const auto counted =
      count_principal_path_chunks(db, *folder + "/" + source_file_name(source), id);
  // A failed count does not stop the removal; it only makes the answer 0.
  const std::int64_t before = counted && *counted > 0 ? *counted : 0;
  auto removed = write_source_file(db, root, id, source, "", std::nullopt, false, seams);
  if (!removed) return std::unexpected(removed.error());
  return before;
}

bool source_is_embedded(db::Database& db, std::string_view id, std::string_view source) {
  const auto folder = principal_label(id);
  if (!folder) return false;
  const auto found = path_has_embeddings(db, *folder + "/" + source_file_name(source));
  // Needs both a lookup that worked and a positive answer.
  return found && *found;
}

Result<std::uint64_t> write_knowledge_file(db::Database& db, const fs::path& root,
                                           std::string_view hub, std::string_view name,
                                           std::string_view text, std::string_view hash,
                                           const ImportWriteSeams& seams) {
  const std::string id = std::string(kHubPrefix) + std::string(hub) + std::string(kBrandSuffix);
  const std::string source = "knowledge:" + std::string(name);
  // Refuses a bad name before the folder is made or locked. The hub is checked later, when
  // write_source_file turns the id into a folder.
  if (auto valid = validate_source(source); !valid) return std::unexpected(valid.error());
  // Kept in a named string because body is only a view into it; trimming a temporary would leave
  // body dangling.
  const std::string cleaned = sanitize(text).text;
  const std::string_view body = util::trim(cleaned);
  std::string file_text;
  // The header is added only to a body that has text. Added every time, it would keep file_text
  // from ever being empty, and the removal branch would not be reached.
  if (!body.empty()) file_text = import_header(id, source) + std::string(body) + "\n";
  return write_source_file(db, root, id, source, file_text, hash, true, seams);
}

// Matches on the principal alone, whatever path the chunks carry. Source files, the index and the
// memory_files rows are left as they are.
Status delete_principal_chunks(db::Database& db, std::string_view principal_id) {
  return db.with([&](sqlite::Connection& c) -> Status {
    auto done = c.execute("DELETE FROM memory_chunks WHERE principal_id = ?1", principal_id);
    if (!done) return fail(done.error());
    return {};
  });
}

Status delete_folder_file_rows(db::Database& db, std::string_view folder) {
  // The folder is matched as written: a "_" or "%" in it is no wildcard.
  const std::string pattern = sqlite::like_escaped(folder) + "/%";
  return db.with([&](sqlite::Connection& c) -> Status {
    // The doubled backslash is a single one in the SQL. LIKE has no escape character in SQLite
    // unless this clause names one, so the escaped folder depends on it.
    auto done = c.execute("DELETE FROM memory_files WHERE path LIKE ?1 ESCAPE '\\'", pattern);
    if (!done) return fail(done.error());
    return {};
  });
}

}  // namespace orv::memory::import::principal
