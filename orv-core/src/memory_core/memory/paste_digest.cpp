// The digest's two chunk lists and its bullet rule.
#include "memory/paste_digest.h"

#include "db/database.h"
#include "db/sqlite_names.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::memory::export_ {
namespace {

// Superseded and forgotten facts are hidden, so they are not passed on.
constexpr std::string_view kPinnedSql =
    "SELECT text FROM memory_chunks WHERE pinned = 1 AND scope NOT LIKE 'import:%' "
    "AND invalid_at IS NULL ORDER BY created_at DESC LIMIT 200";
constexpr std::string_view kRecentSql =
    "SELECT text FROM memory_chunks WHERE pinned = 0 AND scope NOT LIKE 'import:%' "
    "AND invalid_at IS NULL ORDER BY created_at DESC LIMIT 500";

// Runs one query to its end and collects column 0 of its rows in query order. A prepare or step
// error drops the rows gathered so far, so a caller gets the full list or the error.
Result<std::vector<std::string>> texts(db::Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  std::vector<std::string> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    // read_text gives nothing for a value such as the blob X'00FF'. The row is skipped here, after
    // it has already used one place of the query's LIMIT.
    if (auto text = st->read_text(0)) out.push_back(*std::move(text));
  }
  return out;
}

}  // namespace

Result<DigestRows> digest_rows(db::Database& memory_db) {
  // Both lists come from one with call, so the lock is not let go between them. Otherwise a chunk
  // whose pin changed in between could land in both lists or in neither.
  return memory_db.with([&](db::Connection& c) -> Result<DigestRows> {
    auto pinned = texts(c, kPinnedSql);
    if (!pinned) return fail(std::move(pinned.error()));
    auto recent = texts(c, kRecentSql);
    if (!recent) return fail(std::move(recent.error()));
    return DigestRows{*std::move(pinned), *std::move(recent)};
  });
}

void append_digest_bullet(std::string& out, std::string_view text) {
  // Trimming comes first, since leading blanks would hide the "- " that the loop looks for. The
  // loop needs the blank after the dash: "- - - -x" ends as "-x".
  std::string_view body = util::trim(text);
  while (body.starts_with("- ")) body.remove_prefix(2);
  // The first bar splits the line, so "scope:a | b | c" becomes "b | c".
  if (const auto bar = body.find('|'); bar != std::string_view::npos) {
    const std::string_view fact = util::trim(body.substr(bar + 1));
    // "scope:" is looked for in the whole text, on either side of the bar. With nothing after the
    // bar the body stays as it is, so "- scope:work |" still gives a bullet with its words.
    if (!fact.empty() && text.find("scope:") != std::string_view::npos) body = fact;
  }
  out += "- ";
  out += body;
  out += '\n';
}

Result<std::string> claude_paste_digest(db::Database& memory_db, const std::filesystem::path& workspace,
                                        std::size_t budget) {
  std::string out = "# My memory (exported from orv)\n\n";
  // A MEMORY.md that cannot be read or is not UTF-8 is passed over without an error; the digest
  // then goes on with the chunks.
  if (auto memory_md = util::read_file(workspace / "MEMORY.md"); memory_md && util::is_valid_utf8(*memory_md)) {
    const std::string_view body = util::trim(*memory_md);
    if (!body.empty()) {
      out += body;
      out += "\n\n";
    }
  }
  auto rows = digest_rows(memory_db);
  if (!rows) return fail(std::move(rows.error()));
  if (!rows->pinned.empty()) {
    out += "## Pinned\n\n";
    for (const std::string& text : rows->pinned) append_digest_bullet(out, text);
    out += '\n';
  }
  if (!rows->recent.empty()) {
    out += "## Recent\n\n";
    for (const std::string& text : rows->recent) append_digest_bullet(out, text);
  }
  // Chunk texts are valid UTF-8 once read, so counting and cutting by code
  // points never splits a character.
  const std::string whole = util::to_valid_utf8(out);
  // The budget does not count the marker, so a cut digest can be longer than the budget by up to
  // the marker's 40 characters.
  if (util::utf8_length(whole) <= budget) return whole;
  std::string cut = util::first_chars(whole, budget);
  // Drops the last feed and what follows it. The line after that feed goes even if its text was
  // complete and just its own feed fell outside the budget.
  if (const auto feed = cut.rfind('\n'); feed != std::string::npos) cut.erase(feed);
  cut += kTruncationMarker;
  return cut;
}

}  // namespace orv::memory::export_
