// The memory file scanner and the store operations of scanned documents.
#include "memory/scanner.h"

#include <algorithm>
#include <system_error>

#include "db/database.h"
#include "memory/error_text.h"
#include "memory/receipts.h"
#include "memory/scanner_walk.h"
#include "memory/scope_clauses.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::memory::scanner {
namespace {

namespace fs = std::filesystem;

// Moves note files in and out of the chunk store under keys made of this prefix, the canonical
// root and the relative path. A scan compiles the glob rules, collects the matching files and
// hands their text to the indexer supplied by the caller. Removal works on the keys alone: a whole
// root goes by prefix, while pruning lists the stored keys, maps them back to file paths and
// removes those whose files are gone. The key format is shared by these paths, so changing it in
// one place would leave stored chunks that the others cannot find.
constexpr std::string_view kScanPrefix = "scan:";

// Compiles the patterns into two lists and stops at the first bad one, naming it in the error.
Result<WalkRules> build_rules(const std::vector<std::string>& include,
                              const std::vector<std::string>& exclude) {
  WalkRules rules;
  // Applies only when no include was given at all. A list holding just "!" patterns is not empty,
  // so it does not get "*.md" added.
  static const std::vector<std::string> kDefaultInclude = {"*.md"};
  for (const auto& p : include.empty() ? kDefaultInclude : include) {
    auto g = GlobRule::compile(p);
    if (!g) return fail(g.error().context(bad_glob_pattern(p)));
    // A "!" include removes, as an exclude does.
    (g->negated() ? rules.exclude : rules.include).push_back(std::move(*g));
  }
  for (const auto& p : exclude) {
    // Excludes are compiled in negated form, so "drafts" becomes "!drafts", the same form a "!"
    // include has.
    auto g = GlobRule::compile("!" + p);
    if (!g) return fail(g.error().context(bad_exclude_pattern(p)));
    rules.exclude.push_back(std::move(*g));
  }
  return rules;
}

struct FoundFile {
  fs::path path;
  fs::path relative;
};

// The file a "scan:" key names: the key without its prefix, and without a
// trailing ":<a>:<b>" (a location some writers append); a lone ":", such as a
// drive letter's, stays.
std::string key_file_path(std::string_view key) {
  // The key must begin with the prefix, which the query in scanned_paths sees to. For example
  // "scan:/n/a.md:10:20" becomes "/n/a.md:10:20" here and "/n/a.md" after the cut below.
  std::string_view file = key.substr(kScanPrefix.size());
  const auto last = file.rfind(':');
  // The test for last > 0 keeps last - 1 from wrapping round to npos, which would search the whole
  // string again.
  if (last != std::string_view::npos && last > 0) {
    const auto second = file.rfind(':', last - 1);
    if (second != std::string_view::npos) file = file.substr(0, second);
  }
  return std::string(file);
}

// Follows symbolic links, so a link whose target is gone counts as missing. Any other status
// error, such as denied access, gives false too.
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

// Un-indexes every chunk whose path begins with `prefix` and leaves a "mem
// scan --remove" receipt. The LIKE narrows through the index; the exact
// prefix comparison keeps SQLite's case-blind LIKE from reaching a root
// that differs only in case.
Result<std::uint64_t> unindex_scan_root(db::Database& db, const std::string& prefix) {
  const std::string pattern = memory::render::escape_like(prefix);
  return db.with([&](sqlite::Connection& c) -> Result<std::uint64_t> {
    constexpr std::string_view kMatch =
        "path LIKE ?1 ESCAPE '\\' AND substr(path, 1, length(?2)) = ?2";
    // Embeddings go first because they are found through the chunk rows; once those are deleted,
    // the subquery would match nothing and the embeddings would be left behind.
    auto emb = c.execute(std::string("DELETE FROM memory_embeddings WHERE chunk_id IN "
                                     "(SELECT id FROM memory_chunks WHERE ") +
                             std::string(kMatch) + ")",
                         pattern, prefix);
    if (!emb) return fail(emb.error());
    auto removed =
        c.execute("DELETE FROM memory_chunks WHERE " + std::string(kMatch), pattern, prefix);
    if (!removed) return fail(removed.error());
    receipts::record_receipt(c, "mem scan --remove", *removed);
    // Both are upkeep of what is already gone: their failures are dropped.
    (void)c.execute("DELETE FROM memory_files WHERE " + std::string(kMatch), pattern, prefix);
    (void)c.execute("DELETE FROM memory_cache");
    // Counts chunks only, not the embeddings or watermarks deleted with them.
    return static_cast<std::uint64_t>(*removed);
  });
}

}  // namespace

Result<ScanReport> scan_tree(db::Database& db, const fs::path& workspace, const fs::path& root,
                             const std::vector<std::string>& include,
                             const std::vector<std::string>& exclude, const IndexFile& index_file) {
  std::error_code ec;
  // Resolves links and relative parts, so one folder reached by different spellings gets the same
  // keys.
  const fs::path canonical = fs::canonical(root, ec);
  if (ec) return fail(Error(ec.message()).context(scan_root_missing(root)));
  if (!fs::is_directory(canonical, ec)) return fail(scan_root_not_directory(canonical));
  auto rules = build_rules(include, exclude);
  if (!rules) return fail(rules.error());

  ScanReport report;
  report.root = util::path_text(canonical);
  // The closing slash keeps "/n/a" from also covering "/n/ab" when a root is later removed by
  // prefix.
  const std::string key_prefix = std::string(kScanPrefix) + report.root + "/";

  // The walk finishes before the first file is indexed, so indexing never runs inside the walk's
  // callback.
  std::vector<FoundFile> files;
  walk_files(canonical, *rules, [&](const fs::path& path, const fs::path& relative) {
    files.push_back({path, relative});
  });

  for (const auto& file : files) {
    std::error_code sec;
    const auto size = fs::file_size(file.path, sec);
    // A file whose size cannot be read, for instance one deleted since the walk, is passed over
    // without counting as skipped.
    if (sec) continue;
    // A file of exactly 524288 bytes is still indexed.
    if (size > kMaxFileBytes) {
      ++report.skipped;
      continue;
    }
    auto text = util::read_file(file.path);
    if (!text || !util::is_valid_utf8(*text)) {
      ++report.skipped;
      continue;
    }
    const std::string key = key_prefix + util::path_text(file.relative);
    auto n = index_file(db, workspace, key, *text, false);
    if (!n) return fail(n.error());
    // Zero chunks is the indexer's answer for unchanged text, so a second scan of an untouched
    // tree reports its files as skipped.
    if (*n == 0) {
      ++report.skipped;
    } else {
      ++report.files;
      report.chunks += *n;
    }
  }
  return report;
}

Result<ScanReport> remove_scan_root(db::Database& db, const fs::path& root) {
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  // On an error fs::canonical returns an empty path, so the root is put back as given. It must
  // then be spelled as the scan stored it, or no key matches.
  if (ec) canonical = root;
  ScanReport report;
  report.root = util::path_text(canonical);
  auto removed = unindex_scan_root(db, std::string(kScanPrefix) + report.root + "/");
  if (!removed) return fail(removed.error());
  report.removed = *removed;
  return report;
}

Result<std::vector<MissingDocument>> list_missing_documents(db::Database& db) {
  auto keys = scanned_paths(db);
  if (!keys) return fail(keys.error());
  std::vector<MissingDocument> missing;
  for (auto& key : *keys) {
    std::string file = key_file_path(key);
    if (metadata_readable(file)) continue;
    const fs::path parent = fs::path(file).parent_path();
    MissingDocument doc;
    // A path without a folder part has an empty parent, which counts as a missing folder, so such
    // a document is pruned only with force.
    doc.dir_exists = !parent.empty() && metadata_readable(parent);
    // A failed count does not end the listing; the document is still reported, with 0 chunks.
    doc.chunks = chunk_count(db, key).value_or(0);
    // Moved only now, since the path and the count above were both taken from the key.
    doc.key = std::move(key);
    doc.file_path = std::move(file);
    missing.push_back(std::move(doc));
  }
  return missing;
}

Result<std::pair<std::uint64_t, std::uint64_t>> prune_missing_documents(db::Database& db,
                                                                        bool force) {
  auto docs = list_missing_documents(db);
  if (!docs) return fail(docs.error());
  std::pair<std::uint64_t, std::uint64_t> done{0, 0};
  for (const auto& doc : *docs) {
    // Documents passed over here are in neither number of the result.
    if (!doc.dir_exists && !force) continue;
    if (auto r = remove_path(db, doc.key); !r) return fail(r.error());
    ++done.first;
    // Adds the count taken when the list was made, because remove_path answers watermark rows and
    // not chunks.
    done.second += doc.chunks;
  }
  return done;
}

Result<std::vector<std::string>> scanned_paths(db::Database& db) {
  return db.with([](sqlite::Connection& c) -> Result<std::vector<std::string>> {
    auto st = c.prepare(
        "SELECT DISTINCT path FROM memory_chunks WHERE path LIKE 'scan:%' AND archived = 0");
    if (!st) return fail(st.error());
    std::vector<std::string> paths;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) return paths;
      // A row whose path cannot be read as text is left out and the loop goes on, while a failing
      // step ends the whole read.
      if (auto path = st->read_text(0)) paths.push_back(std::move(*path));
    }
  });
}

Result<std::uint64_t> chunk_count(db::Database& db, std::string_view path) {
  return db.with([&](sqlite::Connection& c) -> Result<std::uint64_t> {
    auto n = c.query_int("SELECT COUNT(*) FROM memory_chunks WHERE path = ?1", path);
    if (!n) return fail(n.error());
    return static_cast<std::uint64_t>(*n);
  });
}

Result<std::uint64_t> remove_path(db::Database& db, std::string_view path) {
  return db.with([&](sqlite::Connection& c) -> Result<std::uint64_t> {
    // Must come before the chunks are deleted, since the ids are looked up in memory_chunks.
    auto emb = c.execute(
        "DELETE FROM memory_embeddings WHERE chunk_id IN (SELECT id FROM memory_chunks WHERE path "
        "= ?1)",
        path);
    if (!emb) return fail(emb.error());
    auto chunks = c.execute("DELETE FROM memory_chunks WHERE path = ?1", path);
    if (!chunks) return fail(chunks.error());
    receipts::record_receipt(c, "mem scan --prune-missing", *chunks);
    // Unlike in the removal of a whole root, a failure here is returned, although the chunks are
    // already deleted and their receipt recorded.
    auto files = c.execute("DELETE FROM memory_files WHERE path = ?1", path);
    if (!files) return fail(files.error());
    // Can be 0 even though chunks were deleted, when the path had no watermark row.
    return static_cast<std::uint64_t>(*files);
  });
}

}  // namespace orv::memory::scanner
