// The digest's two chunk lists and its bullet rule.
#include "memory/paste_digest.h"

#include "db/database.h"
#include "db/sqlite_names.h"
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

Result<std::vector<std::string>> texts(db::Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  std::vector<std::string> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto text = st->read_text(0)) out.push_back(*std::move(text));
  }
  return out;
}

}  // namespace

Result<DigestRows> digest_rows(db::Database& memory_db) {
  return memory_db.with([&](db::Connection& c) -> Result<DigestRows> {
    auto pinned = texts(c, kPinnedSql);
    if (!pinned) return fail(std::move(pinned.error()));
    auto recent = texts(c, kRecentSql);
    if (!recent) return fail(std::move(recent.error()));
    return DigestRows{*std::move(pinned), *std::move(recent)};
  });
}

void append_digest_bullet(std::string& out, std::string_view text) {
  std::string_view body = util::trim(text);
  while (body.starts_with("- ")) body.remove_prefix(2);
  if (const auto bar = body.find('|'); bar != std::string_view::npos) {
    const std::string_view fact = util::trim(body.substr(bar + 1));
    if (!fact.empty() && text.find("scope:") != std::string_view::npos) body = fact;
  }
  out += "- ";
  out += body;
  out += '\n';
}

}  // namespace orv::memory::export_
