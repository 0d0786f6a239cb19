// Applying a principal's fact batch and deleting a member principal.
#include "memory/import/principal_batches.h"

#include <fmt/format.h>

#include <set>
#include <system_error>
#include <vector>

#include "channel/utf8.h"
#include "db/database.h"
#include "memory/import/import_jobs.h"
#include "memory/import/sanitize.h"
#include "memory/keygen_llm.h"
#include "memory/sync.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::memory::import::principal {
namespace fs = std::filesystem;
namespace {

// Turns facts into bullet lines, keeps one file of them per source in a principal's folder, and
// removes a member with its chunks and files. A batch runs each fact through fact_line, adds the
// new lines behind the file's old bullets, and hands the joined text to write_source_file_locked.
// Deletion clears the chunks and file rows in the database before it removes the folder. When a
// step fails and its error is returned, the steps already done are not rolled back here.
constexpr std::size_t kMaxFactChars = 1000;
constexpr std::size_t kMaxTagBytes = 20;

// "[TAG] " for a trimmed tag of 1-20 of A-Z and "_", else nothing.
std::string tag_part(const std::optional<std::string>& tag) {
  if (!tag) return {};
  const std::string_view t = util::trim(*tag);
  if (t.empty() || t.size() > kMaxTagBytes) return {};
  for (const char c : t) {
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return {};
  }
  return "[" + std::string(t) + "] ";
}

// The bullets ("- " lines) of the file at `path`, in file order; nothing
// when it cannot be read.
std::vector<std::string> existing_bullets(const fs::path& path) {
  std::vector<std::string> lines;
  auto text = util::read_file(path);
  if (!text) return lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::string_view line = util::next_line(rest);
    // The marker and any tag stay on the line, so it compares equal to what fact_line builds for
    // the same fact, which is how apply_facts finds repeats.
    if (line.starts_with("- ")) lines.emplace_back(line);
  }
  return lines;
}

}  // namespace

std::optional<std::string> fact_line(const Fact& fact) {
  // Sanitising runs before the words are joined, so the gap left by a removed comment closes: "a
  // <!-- note --> b" ends as "a b".
  const std::string cleaned = sanitize(fact.text).text;
  std::string joined;
  for (const std::string_view word : util::white_space_words(cleaned)) {
    if (word.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  std::string_view text = joined;
  while (text.starts_with("- ")) text.remove_prefix(2);
  // Leading markers are already gone and the tag is added later, so neither uses up any of the
  // 1000 characters.
  const std::string kept = defuse_meta_separators(channel::first_scalars_view(text, kMaxFactChars));
  if (util::trim(kept).empty()) return std::nullopt;
  return "- " + tag_part(fact.tag) + kept;
}

Result<ApplyOutcome> apply_facts(db::Database& db, const fs::path& root,
                                 const WritablePrincipal& who, const ApplyRequest& request,
                                 const ImportWriteSeams& seams) {
  if (auto valid = validate_source(request.source); !valid) return std::unexpected(valid.error());
  const auto folder = principal_label(who.id);
  if (!folder) return fail(fmt::format("{} is not a hub principal", util::quoted(who.id)));
  const std::string rel = *folder + "/" + source_file_name(request.source);
  const fs::path path = root / rel;

  // Held from reading the old file to writing sources.json, so a batch in
  // another process for this principal waits rather than losing lines or
  // entries.
  auto lock = lock_principal_folder(root, *folder);
  if (!lock) return std::unexpected(lock.error());

  ApplyOutcome outcome;
  std::vector<std::string> lines;
  if (request.replace_source) {
    // Counted before the write below takes these chunks away; a failed count becomes 0 and the
    // batch goes on.
    const auto counted = count_principal_path_chunks(db, rel, who.id);
    outcome.replaced = counted && *counted > 0 ? *counted : 0;
  } else {
    lines = existing_bullets(path);
  }
  const std::size_t existing = lines.size();
  // Starts with the old bullets, so a fact already in the file is skipped. Repeats within the old
  // file stay, because only new lines are tested.
  std::set<std::string> seen(lines.begin(), lines.end());

  for (const Fact& fact : request.facts) {
    auto line = fact_line(fact);
    if (!line || !seen.insert(*line).second) continue;
    lines.push_back(*std::move(line));
  }

  if (!lines.empty()) {
    std::string text = import_header(who.id, request.source);
    for (const std::string& line : lines) {
      text += line;
      text += '\n';
    }
    auto indexed = write_source_file_locked(db, root, who.id, request.source, text, std::nullopt,
                                            false, seams);
    if (!indexed) return std::unexpected(indexed.error());
    outcome.chunks_indexed = *indexed;
  } else {
    std::error_code ec;
    // symlink_status does not follow a link, so a link whose target is gone still counts as
    // present and is removed.
    if (fs::exists(fs::symlink_status(path, ec))) {
      auto removed = write_source_file_locked(db, root, who.id, request.source, "", std::nullopt,
                                              false, seams);
      if (!removed) return std::unexpected(removed.error());
    }
  }
  outcome.written = lines.size() - existing;
  return outcome;
}

Result<std::int64_t> delete_member(db::Database& db, const fs::path& root,
                                   const WritablePrincipal& who, const ImportWriteSeams& seams) {
  if (who.kind != WritablePrincipal::Kind::Member) {
    return fail(
        fmt::format("principal-delete only deletes a member principal "
                    "(principal:member:<hub>:<m_\u2026>), not {}",
                    util::quoted(who.id)));
  }
  const auto folder = principal_label(who.id);
  if (!folder) return fail(fmt::format("{} is not a hub principal", util::quoted(who.id)));
  const fs::path dir = root / *folder;
  const auto counted = count_principal_chunks(db, who.id);
  const std::int64_t before = counted && *counted > 0 ? *counted : 0;

  std::error_code ec;
  // A batch in flight for this member finishes before its folder goes.
  util::AdvisoryLock lock;
  // Without a folder there is nothing to lock. The lock is declared outside this branch so that it
  // lasts until the function returns.
  if (fs::is_directory(dir, ec)) {
    auto taken = lock_principal_folder(root, *folder);
    if (!taken) return std::unexpected(taken.error());
    lock = *std::move(taken);
  }

  // The default embedder is made only when none was passed in, and own must outlive the reference
  // bound to it.
  const sync::Embedder own = seams.embedder ? sync::Embedder{} : sync::default_embedder();
  const sync::Embedder& embedder = seams.embedder ? *seams.embedder : own;
  // A missing folder sets ec instead of throwing; the loop is then skipped and the deletion by id
  // still runs.
  fs::directory_iterator it(dir, ec);
  if (!ec) {
    std::vector<std::string> names;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const std::string name = util::path_text(it->path().filename());
      if (name.ends_with(".md")) names.push_back(name);
    }
    for (const std::string& name : names) {
      // Indexing empty text clears the chunks of this path, whatever id they carry. The deletion
      // by id below covers chunks whose file is gone.
      auto indexed = sync::index_file(db, root, *folder + "/" + name, "", false, embedder);
      if (!indexed) return std::unexpected(indexed.error());
    }
  }
  if (auto deleted = delete_principal_chunks(db, who.id); !deleted)
    return std::unexpected(deleted.error());
  (void)delete_folder_file_rows(db, *folder);
  ec.clear();
  if (fs::exists(dir, ec)) {
    fs::remove_all(dir, ec);
    if (ec)
      return fail(Error(ec.message()).context(fmt::format("remove {}", util::path_text(dir))));
  }
  return before;
}

}  // namespace orv::memory::import::principal
