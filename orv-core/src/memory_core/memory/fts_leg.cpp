/*
 * Runs the keyword part of a memory search on SQLite's full-text index. The query is split into
 * words, which become a MATCH expression of the exact phrase, the words that are not stop words
 * and their synonyms, joined by OR. One statement ranks a pool of row ids by bm25, and a second
 * one fetches chunk rows by id, in rank order, applying the filters. The SQL builders and
 * bind_principal must agree on parameter numbers, and the readers rely on the column order of
 * leg_chunk_select.
 */
#include "memory/fts_leg.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "memory/search_db.h"
#include "memory/search_terms.h"
#include "tokenizer/unicode.h"
#include "util/env.h"
#include "util/text.h"
#include "vocabulary/synonym_clusters.h"

namespace orv::memory::search {

namespace {

namespace uc = tokenizer::unicode;

constexpr std::string_view kSelfPrefix = "principal:self:";
// A longer query gets no phrase part and is searched by its terms alone.
constexpr std::size_t kPhraseMaxWords = 16;

// Changes A to Z and leaves other bytes alone, so UTF-8 stays intact, but letters such as "É" and
// "é" remain different when duplicates are looked for.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::uint64_t env_u64(std::string_view name, std::uint64_t fallback) {
  return util::parse_u64(env::get(name)).value_or(fallback);
}

// Words of the query after every character that is not a letter, digit,
// white space, "-" or "_" became a space.
std::vector<std::string> query_words(std::string_view query) {
  const std::string text = util::to_valid_utf8(query);
  std::vector<std::string> words;
  std::string word;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    // uc::next moves `i` past the character, so the bytes from `start` to `i` are that whole
    // character. "foo.bar-baz" splits into "foo" and "bar-baz".
    const char32_t c = uc::next(text, i);
    const bool keep = c == U'-' || c == U'_' || (uc::is_word_char(c));
    if (keep) {
      word.append(text, start, i - start);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  // The last word has no separator after it to push it.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

// An unset variable means on. Just these four lower-case spellings mean off, so "OFF" or an empty
// value still counts as on.
bool switch_on(std::string_view name) {
  auto value = env::get(name);
  if (!value) return true;
  return *value != "0" && *value != "no" && *value != "off" && *value != "false";
}

// A pinned chunk passes even when archived. The "1 = 1" form keeps the AND chain around it valid.
std::string_view archived_clause(bool include_archived) {
  return include_archived ? "1 = 1" : "(mc.archived = 0 OR mc.pinned = 1)";
}

// Columns 0 to 2 are id, path and text, and the tail starts at 3; fts_leg reads by these
// positions. `key_condition` is pasted in as SQL, so values belong in its parameters.
std::string leg_chunk_select(std::string_view key_condition, bool include_archived) {
  std::string sql = "SELECT mc.id, mc.path, mc.text, ";
  sql += kLegSelectTail;
  sql += " FROM memory_chunks mc WHERE ";
  sql += key_condition;
  sql += " AND ";
  sql += kLegLiveFilter;
  sql += " AND ";
  sql += archived_clause(include_archived);
  return sql;
}

// Full-text syntax does not allow "-" in a bare word, and it reads these four upper-case words as
// operators. "top-k" becomes a quoted string, while lower-case "or" stays bare. Quotes inside the
// word are not doubled, so it must contain none.
std::string fts_term(std::string_view word) {
  const bool quote = word.find('-') != std::string_view::npos || word == "OR" || word == "AND" ||
                     word == "NOT" || word == "NEAR";
  if (!quote) return std::string(word);
  return "\"" + std::string(word) + "\"";
}

std::string fts_query_terms(std::string_view query) {
  const std::vector<std::string> words = query_words(query);
  if (words.empty()) return {};
  // A single word skips the stop-word filter and the synonyms, so a search for one stop word still
  // looks for it.
  if (words.size() == 1) return fts_term(words.front());

  // The setting cannot push the limit below 4.
  const std::size_t max_terms =
      std::max<std::uint64_t>(env_u64("ORV_FTS_MAX_TERMS", 16), 4);
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (const auto& w : words) {
    if (kept.size() >= max_terms) break;
    if (is_stop_word(w)) continue;
    // Compares without ASCII case but keeps the first spelling: "Tea tea" gives just "Tea".
    if (!seen.insert(ascii_lower(w)).second) continue;
    kept.push_back(w);
  }
  std::vector<std::string> terms = kept;
  // Built once: every keyword search asks for them.
  static const std::vector<records::SynonymCluster> clusters = vocabulary::default_synonym_clusters();
  for (const auto& group : clusters) {
    // Matches against `kept`, not the growing `terms`, so a synonym added by one cluster does not
    // pull in another.
    const bool hit = std::ranges::any_of(kept, [&](const std::string& w) {
      const std::string lw = ascii_lower(w);
      return std::ranges::any_of(group.words,
                                 [&](const std::string& m) { return ascii_lower(m) == lw; });
    });
    if (!hit) continue;
    for (const auto& m : group.words) {
      std::string lm = ascii_lower(m);
      if (seen.insert(lm).second) terms.push_back(std::move(lm));
    }
  }
  // The query's own words stand first and number at most max_terms, so the cut falls on synonyms.
  // With the default of 16 that leaves 32 terms.
  if (terms.size() > 2 * max_terms) terms.resize(2 * max_terms);

  std::string phrase;
  // Takes all words in their order, stop words included. Inside the quotes hyphens and operator
  // words are plain text, so fts_term is not needed.
  if (words.size() <= kPhraseMaxWords) {
    phrase = "\"";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i) phrase += ' ';
      phrase += words[i];
    }
    phrase += '"';
  }
  std::string joined;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i) joined += " OR ";
    joined += fts_term(terms[i]);
  }
  // A query of nothing but stop words is searched as a phrase. If it also exceeds 16 words, the
  // result is empty and fts_leg returns no hits.
  if (terms.empty()) return phrase;
  if (phrase.empty()) return joined;
  return phrase + " OR " + joined;
}

// A self principal also sees rows without an owner. For others `=` is not true on NULL, so those
// rows stay hidden from them.
std::string principal_clause(const std::optional<std::string>& principal, int param) {
  if (!principal) return "1=1";
  const std::string mark = "?" + std::to_string(param);
  if (principal->starts_with(kSelfPrefix)) {
    return "(mc.principal_id = " + mark + " OR mc.principal_id IS NULL)";
  }
  return "mc.principal_id = " + mark;
}

// Without a principal the clause has no parameter, and SQLite refuses to bind an index the
// statement lacks.
Status bind_principal(db::Statement& stmt, const std::optional<std::string>& principal, int param) {
  if (!principal) return {};
  return stmt.bind(param, *principal);
}

// A setting of 20 gives 100; an unset or unreadable one gives 700.
std::uint64_t fts_deadline_ms() {
  return std::max<std::uint64_t>(env_u64("ORV_MEMORY_FTS_DEADLINE_MS", 700), 100);
}

Result<std::vector<LegHit>> fts_leg(db::Connection& conn, std::string_view query, std::size_t limit,
                                    bool include_archived, const std::optional<std::string>& principal) {
  std::string expr = fts_query_terms(query);
  if (expr.empty()) return std::vector<LegHit>{};
  // The parentheses make the column filter cover the whole OR expression and not just its first
  // part.
  if (switch_on("ORV_FTS_TEXT_ONLY")) expr = "text : (" + expr + ")";

  // The bm25 pool is ranked on the full-text index alone (rowid and score),
  // and the chunk rows are read one by one in pool order only until `limit`
  // of them pass the filters: the pool is still cut before the filters, as
  // the join it replaces did, but the usual search reads `limit` chunk rows
  // instead of the whole pool's. The principal condition sits inside the
  // pool as well, so rows of other principals can never fill the pool and
  // starve this one's search. Both texts depend only on the filter shape, so
  // the connection keeps them prepared.
  std::string pool_sql = "SELECT memory_fts.rowid, bm25(memory_fts) AS score FROM memory_fts ";
  if (principal) {
    pool_sql += "JOIN memory_chunks mc ON mc.rowid = memory_fts.rowid WHERE memory_fts MATCH ?1 AND " +
                principal_clause(principal, 3);
  } else {
    pool_sql += "WHERE memory_fts MATCH ?1";
  }
  // bm25 gives better matches smaller numbers, so ascending order puts the best first.
  pool_sql += " ORDER BY score LIMIT ?2";

  std::string row_sql = leg_chunk_select("mc.rowid = ?1", include_archived);
  row_sql += " AND " + principal_clause(principal, 2);

  constexpr std::uint64_t kMaxBind = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t lim = std::min<std::uint64_t>(limit, kMaxBind);
  const std::uint64_t pool_setting = env_u64("ORV_FTS_PREFILTER_POOL", 500);
  // Dividing first avoids overflow in the product. A limit of 10 gives 40, so the default pool of
  // 500 stands; a limit of 200 gives 800.
  const std::uint64_t four_limit = lim > kMaxBind / 4 ? kMaxBind : lim * 4;
  const std::uint64_t pool = std::min(std::max(pool_setting, four_limit), kMaxBind);

  auto ranked = conn.cached(pool_sql);
  if (!ranked) return fail(ranked.error());
  auto row = conn.cached(row_sql);
  if (!row) return fail(row.error());
  if (auto b = ranked->bind(1, expr); !b) return fail(b.error());
  if (auto b = ranked->bind(2, static_cast<std::int64_t>(pool)); !b) return fail(b.error());
  if (auto b = bind_principal(*ranked, principal, 3); !b) return fail(b.error());
  if (auto b = bind_principal(*row, principal, 2); !b) return fail(b.error());

  std::vector<LegHit> hits;
  while (hits.size() < lim) {
    auto next = ranked->step();
    if (!next) return fail(next.error());
    if (!*next) break;
    // Frees the statement for the next row id. SQLite keeps bindings across a reset, so the
    // principal bound before the loop stays in place.
    if (auto r = row->reset(); !r) return fail(r.error());
    if (auto b = row->bind(1, ranked->column_int(0)); !b) return fail(b.error());
    auto found = row->step();
    if (!found) return fail(found.error());
    // The ranked row did not pass the filters; the loop moves on to the next in rank.
    if (!*found) continue;
    LegHit hit;
    if (auto head = read_leg_head(*row, hit); !head) return fail(head.error());
    // The tail is read from column 4 because column 3 holds the recency, read below.
    if (auto tail = read_leg_tail(*row, 4, hit); !tail) return fail(tail.error());
    hit.similarity = floored_similarity(ranked->column_double(1));
    hit.recency_days = row->column_double(3);
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace orv::memory::search
