// The keyword leg: the match expression built from a query, and the ranked,
// filtered chunks it finds in a real memory.db.
#include "memory/fts_leg.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "memory/search_db.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::memory::search {
namespace {

using orv::testing::EnvGuard;
using orv::testing::exec;
using orv::testing::ScopedEnv;

// Takes the connection itself, for statements run inside with(). A failure is recorded together
// with its SQL and the test goes on; the streamed message, and so r.error(), is evaluated only
// when the check fails.
void exec_ok(db::Connection& c, const std::string& sql) {
  auto r = c.execute_batch(sql);
  EXPECT_TRUE(r) << r.error().message() << "\n" << sql;
}

// Counts separators: n starts at one and each " OR " adds one, so "w1 OR w2 OR w3" gives 3 and an
// empty expression would give 1. An OR inside a quoted phrase would count too, so callers pass
// queries too long to get a phrase.
std::size_t term_count(const std::string& expr) {
  std::size_t n = 1;
  for (std::size_t at = expr.find(" OR "); at != std::string::npos; at = expr.find(" OR ", at + 1)) ++n;
  return n;
}

// Pins the exact text, order included. A single word gets no phrase, so "not" yields just itself
// although it is dropped beside another word. "the and" leaves only its phrase, since both words
// are stop words. Operators are matched by case: NOT and NEAR are quoted, lower-case not is left
// bare.
TEST(FtsQueryTerms, Expressions) {
  ScopedEnv cap("ORV_FTS_MAX_TERMS", nullptr);
  struct Case {
    const char* query;
    const char* want;
  };
  // Duplicates fold case and the first spelling stays: "Dogs dogs DOGS cats" keeps Dogs and cats,
  // and the widening then adds dog, puppy and the rest but neither dogs nor cats again. The phrase
  // still holds the repeated words. An apostrophe splits a word, so "Wife's" gives Wife and s.
  const Case cases[] = {
      {"", ""},
      {"?! ...", ""},
      {"deploy-script notes", R"("deploy-script notes" OR "deploy-script" OR notes)"},
      {"NOT", R"("NOT")"},
      {"not", "not"},
      {"NEAR deploy", R"("NEAR deploy" OR "NEAR" OR deploy)"},
      {"not deploy", R"("not deploy" OR deploy)"},
      {"the and", R"("the and")"},
      {"my kids and the dog",
       R"("my kids and the dog" OR kids OR dog OR kid OR child OR children OR son OR sons OR )"
       R"(daughter OR daughters OR boy OR boys OR girl OR girls OR family OR families OR kiddos OR )"
       R"(dogs OR puppy OR puppies OR pet OR pets OR cat OR cats)"},
      {"Dogs dogs DOGS cats",
       R"("Dogs dogs DOGS cats" OR Dogs OR cats OR dog OR puppy OR puppies OR pet OR pets OR cat)"},
      {"my Wife's birthday", R"("my Wife s birthday" OR Wife OR s OR birthday OR husband OR spouse OR partner)"},
      // Quotes, stars, colons and parentheses never reach FTS5 as syntax.
      {R"(foo" OR bar* text:(baz))", R"("foo OR bar text baz" OR foo OR bar OR text OR baz)"},
      {"café_au-lait", R"("café_au-lait")"},
  };
  for (const auto& c : cases) EXPECT_EQ(fts_query_terms(c.query), c.want) << c.query;
}

TEST(FtsQueryTerms, PhraseOnlyUpToSixteenWords) {
  ScopedEnv cap("ORV_FTS_MAX_TERMS", nullptr);
  std::string sixteen;
  for (int i = 1; i <= 16; ++i) sixteen += "w" + std::to_string(i) + " ";
  EXPECT_TRUE(fts_query_terms(sixteen).starts_with("\"w1 w2 "));
  // One more word makes 17, which drops the phrase altogether; it is not shortened to the first
  // sixteen words.
  EXPECT_FALSE(fts_query_terms(sixteen + "w17").starts_with("\"")) << fts_query_terms(sixteen + "w17");
  EXPECT_TRUE(fts_query_terms(sixteen + "w17").starts_with("w1 OR w2"));
}

TEST(FtsQueryTerms, TermCapFromEnvironment) {
  // 20 distinct words: no phrase, so the count is the number of terms.
  std::string query;
  for (int i = 1; i <= 20; ++i) query += "w" + std::to_string(i) + " ";
  struct Case {
    const char* value;
    std::size_t terms;
  };
  // Values below 4 are raised to 4, and a leading plus is accepted. Text that does not parse, a
  // leading space included, falls back to 16. With "30" the query runs out first, at its 20 words.
  for (auto [value, terms] : {Case{nullptr, 16}, Case{"2", 4}, Case{"4", 4}, Case{"+8", 8},
                              Case{"abc", 16}, Case{" 8", 16}, Case{"30", 20}}) {
    ScopedEnv cap("ORV_FTS_MAX_TERMS", value);
    EXPECT_EQ(term_count(fts_query_terms(query)), terms) << (value ? value : "unset");
  }
  // Widening stops at twice the cap: 4 kept words, 4 of the child group.
  ScopedEnv cap("ORV_FTS_MAX_TERMS", "4");
  // The query has 18 words, so no phrase precedes the terms. The cap of 4 keeps kids, w1, w2 and
  // w3; the widening of kids then adds kid, child, children and son, reaching eight before sons or
  // daughter.
  EXPECT_EQ(fts_query_terms("kids w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17"),
            "kids OR w1 OR w2 OR w3 OR kid OR child OR children OR son");
}

TEST(FtsDeadline, DefaultAndFloor) {
  struct Case {
    const char* value;
    std::uint64_t ms;
  };
  // A negative value counts as unparsable and gives the default 700, while a valid but small one
  // is raised to the floor: 50 becomes 100.
  for (auto [value, ms] : {Case{nullptr, 700}, Case{"abc", 700}, Case{"-5", 700}, Case{"50", 100},
                           Case{"100", 100}, Case{"1500", 1500}}) {
    ScopedEnv d("ORV_MEMORY_FTS_DEADLINE_MS", value);
    EXPECT_EQ(fts_deadline_ms(), ms) << (value ? value : "unset");
  }
}

class FtsLeg : public orv::testing::MemoryDbTest {
 protected:
  // Clears the three switches so that values inherited from the shell cannot change the pool size
  // or the searched columns. Tests that need another value set it through env_ afterwards.
  void SetUp() override {
    env_.set("ORV_FTS_MAX_TERMS", nullptr);
    env_.set("ORV_FTS_TEXT_ONLY", nullptr);
    env_.set("ORV_FTS_PREFILTER_POOL", nullptr);
    // A fatal failure inside the base SetUp would only return from that function; the macro makes
    // it end this one as well.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
  }
  // principal and invalid_class are SQL fragments: a string value must bring its own quotes, as in
  // "'duplicate'", and NULL stands bare. The other strings are quoted by add, so they must hold no
  // single quote. Designated initialisers have to follow the order of these fields.
  struct Row {
    std::string id;
    std::string text;
    std::string path = "memory/notes.md";
    int archived = 0;
    int pinned = 0;
    std::string principal = "NULL";
    std::string invalid_class = "NULL";
  };
  // Sets invalid_at exactly when invalid_class is something other than the text NULL, so a row
  // that is invalidated without a class needs a separate UPDATE. Only memory_chunks is written;
  // the tests rely on the index following it.
  void add(const Row& r) {
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, archived, pinned, principal_id, "
               "invalid_at, invalid_class) VALUES ('" + r.id + "', '" + r.path + "', '" + r.text +
                   "', 'h', 'm', " + std::to_string(r.archived) + ", " + std::to_string(r.pinned) + ", " +
                   r.principal + ", " + (r.invalid_class == "NULL" ? "NULL" : "'2026-01-01'") + ", " +
                   r.invalid_class + ")");
  }
  // Returns chunk ids in the order the leg ranked them. An error is recorded as a test failure and
  // yields an empty list, so a check for no hits cannot pass quietly on a failed search.
  std::vector<std::string> ids(std::string_view query, std::size_t limit = 10, bool archived = false,
                               const std::optional<std::string>& principal = std::nullopt) {
    auto hits = db_->with([&](db::Connection& c) { return fts_leg(c, query, limit, archived, principal); });
    EXPECT_TRUE(hits) << hits.error().message();
    std::vector<std::string> out;
    if (hits) {
      for (const auto& h : *hits) out.push_back(h.chunk_id);
    }
    return out;
  }
  // For checks on which rows pass a filter, where their rank is beside the point.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::ranges::sort(v);
    return v;
  }
  EnvGuard env_;
};

TEST_F(FtsLeg, FillsHitsBestFirst) {
  // The texts set the ranking: strong holds the word twice in two words, undated once in three,
  // weak once in a long text. The dates of undated are given as explicit NULLs, so a column
  // default could not fill them in.
  exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, scope, chunk_tag, pinned, project_id, "
             "created_at, valid_at) VALUES "
             "('weak', 'memory/a.md', 'kayak trip notes with many other words in this long chunk', "
             "'h', 'm', 'work', 'NOTE', 0, NULL, '2026-01-01 00:00:00', NULL),"
             "('strong', 'memory/b.md', 'kayak kayak', 'h', 'm', 'web', 'PREF', 1, 'proj', "
             "'2020-01-01 00:00:00', '2026-02-03 00:00:00'),"
             "('undated', 'memory/c.md', 'kayak paddle lessons', 'h', 'm', 'web', NULL, 0, NULL, NULL, NULL)");
  auto hits = db_->with([](db::Connection& c) { return fts_leg(c, "kayak", 10, false, std::nullopt); });
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_EQ((*hits)[0].chunk_id, "strong");
  EXPECT_EQ((*hits)[2].chunk_id, "weak");
  EXPECT_GT((*hits)[0].similarity, (*hits)[1].similarity);
  // The word occurs in all three rows, where bm25's rarity weight is at its smallest; even the
  // weakest hit must still keep a similarity above zero.
  EXPECT_GT((*hits)[2].similarity, 0.0);
  const LegHit& s = (*hits)[0];
  EXPECT_EQ(s.path, "memory/b.md");
  EXPECT_EQ(s.text, "kayak kayak");
  EXPECT_EQ(s.scope, "web");
  EXPECT_EQ(s.chunk_tag, "PREF");
  EXPECT_EQ(s.created_at, "2026-02-03 00:00:00") << "valid_at wins over created_at";
  EXPECT_TRUE(s.pinned);
  EXPECT_EQ(s.project_id, "proj");
  // Counted from valid_at to the current time, so it is positive while the clock is past that
  // date.
  EXPECT_GT(s.recency_days, 0.0);
  // Exact comparison works because the value is the literal fallback of the COALESCE: with both
  // dates NULL the subtraction is NULL.
  EXPECT_EQ((*hits)[1].recency_days, 3650.0) << "neither date";
  EXPECT_EQ((*hits)[1].created_at, std::nullopt);
  EXPECT_EQ((*hits)[2].scope, "work");

  EXPECT_EQ(ids("kayak", 1), std::vector<std::string>{"strong"});
}

TEST_F(FtsLeg, ArchivedSupersededAndInvalidated) {
  add({.id = "live", .text = "kayak live"});
  add({.id = "archived", .text = "kayak archived", .archived = 1});
  add({.id = "archived_pinned", .text = "kayak pinned", .archived = 1, .pinned = 1});
  add({.id = "superseded", .text = "[SUPERSEDED] kayak old"});
  add({.id = "superseded_item", .text = "- [SUPERSEDED] kayak old"});
  add({.id = "dup", .text = "kayak dup", .invalid_class = "'duplicate'"});
  add({.id = "replaced", .text = "kayak replaced", .invalid_class = "'replaced'"});
  add({.id = "wrong", .text = "kayak wrong", .invalid_class = "'contradicted'"});
  add({.id = "invalid_null_class", .text = "kayak gone", .invalid_class = "NULL"});
  // add left invalid_at NULL for this row. With it set, the live filter depends on NULL IN
  // ('duplicate', 'replaced'), which is NULL and not true, so the row drops out just like the
  // contradicted one.
  exec(*db_, "UPDATE memory_chunks SET invalid_at = '2026-01-01' WHERE id = 'invalid_null_class'");

  // A pin outweighs the archived flag, and the duplicate and replaced classes stay searchable
  // although invalid_at is set.
  EXPECT_EQ(sorted(ids("kayak")),
            (std::vector<std::string>{"archived_pinned", "dup", "live", "replaced"}));
  // Admitting archived rows adds just that one; superseded and invalidated texts stay out, because
  // the live filter applies in both modes.
  EXPECT_EQ(sorted(ids("kayak", 10, true)),
            (std::vector<std::string>{"archived", "archived_pinned", "dup", "live", "replaced"}));
}

// No principal means no filter. The owner sees its own rows and those without a principal; a
// member sees only rows that carry exactly its principal, so "nobody" stays hidden from bob.
TEST_F(FtsLeg, PrincipalConditions) {
  const std::string self = "principal:self:owner";
  const std::string member = "principal:member:bob:m_0123456789abcdef01234567";
  add({.id = "nobody", .text = "kayak one"});
  add({.id = "mine", .text = "kayak two", .principal = "'" + self + "'"});
  add({.id = "bobs", .text = "kayak three", .principal = "'" + member + "'"});
  EXPECT_EQ(sorted(ids("kayak")), (std::vector<std::string>{"bobs", "mine", "nobody"}));
  EXPECT_EQ(sorted(ids("kayak", 10, false, self)), (std::vector<std::string>{"mine", "nobody"}));
  EXPECT_EQ(ids("kayak", 10, false, member), std::vector<std::string>{"bobs"});
  // The principal is bound: a quote in it is a value, not SQL.
  EXPECT_EQ(ids("kayak", 10, false, std::string("principal:self:x' OR 1=1 --")),
            std::vector<std::string>{"nobody"});
  // No row carries this value, and it lacks the principal:self: prefix that would admit rows
  // without a principal, so nothing is found. Spliced into the SQL as text, its condition would
  // hold for every row.
  EXPECT_TRUE(ids("kayak", 10, false, std::string("x' OR '1'='1")).empty());
}

// The principal has to be applied before the pool is cut. The 600 rows of the other member outrank
// bob's single row and exceed the default pool of 500, so filtering afterwards would leave bob
// with no hits.
TEST_F(FtsLeg, OtherPrincipalsNeverFillThePool) {
  const std::string member = "principal:member:bob:m_0123456789abcdef01234567";
  exec(*db_, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
             "INSERT INTO memory_chunks (id, path, text, hash, model, principal_id) "
             "SELECT 'other' || i, 'memory/o.md', 'kayak kayak kayak', 'h', 'm', "
             "'principal:member:eve:m_ffffffffffffffffffffffff' FROM n");
  add({.id = "bobs", .text = "kayak with a lot of other words that weaken its score",
       .principal = "'" + member + "'"});
  EXPECT_EQ(ids("kayak", 10, false, member), std::vector<std::string>{"bobs"});
}

TEST_F(FtsLeg, PoolIsAtLeastFourTimesTheLimit) {
  // 45 archived chunks outrank the one live chunk; the pool is cut before the
  // archived filter.
  exec(*db_, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 45) "
             "INSERT INTO memory_chunks (id, path, text, hash, model, archived) "
             "SELECT 'old' || i, 'memory/o.md', 'kayak kayak kayak', 'h', 'm', 1 FROM n");
  add({.id = "live", .text = "kayak with a lot of other words that weaken its score"});
  // Zero is taken as a value, not as unset, which leaves four times the limit as the pool. The
  // live row ranks 46th: limit 10 gives 40 and misses it, limit 12 gives 48 and finds it.
  env_.set("ORV_FTS_PREFILTER_POOL", "0");
  EXPECT_TRUE(ids("kayak", 10).empty()) << "pool 40 holds only archived rows";
  EXPECT_EQ(ids("kayak", 12), std::vector<std::string>{"live"}) << "pool 48 reaches it";
  // A configured pool above four times the limit wins: 46 beats 40 and just reaches the live row.
  env_.set("ORV_FTS_PREFILTER_POOL", "46");
  EXPECT_EQ(ids("kayak", 10), std::vector<std::string>{"live"});
  env_.set("ORV_FTS_PREFILTER_POOL", nullptr);
  EXPECT_EQ(ids("kayak", 10), std::vector<std::string>{"live"}) << "default pool 500";
}

// The word stands only in the path, so a hit means the path column was searched as well. That
// happens only with the switch off, and the off words are case-sensitive: "FALSE" leaves it on.
TEST_F(FtsLeg, TextOnlySwitch) {
  add({.id = "in_path", .text = "nothing here", .path = "memory/kayak.md"});
  struct Case {
    const char* value;
    bool found;
  };
  for (auto [value, found] : {Case{nullptr, false}, Case{"FALSE", false}, Case{"1", false},
                              Case{"0", true}, Case{"no", true}, Case{"off", true}, Case{"false", true}}) {
    env_.set("ORV_FTS_TEXT_ONLY", value);
    EXPECT_EQ(ids("kayak").size(), found ? 1u : 0u) << (value ? value : "unset");
  }
}

TEST_F(FtsLeg, EmptyQueryTouchesNothingAndErrorsAreReturned) {
  // With the index gone, a search that reads it must fail. The query without words therefore shows
  // that it returns before touching the index, and "kayak" shows that the error reaches the
  // caller.
  exec(*db_, "DROP TABLE memory_fts");
  db_->with([](db::Connection& c) {
    auto empty = fts_leg(c, "?!", 10, false, std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(fts_leg(c, "kayak", 10, false, std::nullopt));
  });
}

// The leg ranks the pool on the index alone and reads chunk rows only until
// the limit is met. Its hits must be those of one statement that joins the
// whole pool to the chunks and filters it (the pool cut before the filters),
// hit for hit and score for score, whatever mix of filtered rows the pool
// holds and however the limit and pool compare.
TEST_F(FtsLeg, HitsEqualTheWholePoolJoinedAndFiltered) {
  const std::string member = "principal:member:bob:m_0123456789abcdef01234567";
  // 240 chunks whose scores spread by length; every third archived, every
  // fifth pinned, every seventh superseded, every eleventh replaced or
  // contradicted, every fourth the member's.
  exec(*db_, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 240) "
             "INSERT INTO memory_chunks (id, path, text, hash, model, archived, pinned, principal_id, "
             "invalid_at, invalid_class) SELECT printf('c%03d', i), 'memory/n.md', "
             "CASE WHEN i % 7 = 0 THEN '[SUPERSEDED] ' ELSE '' END || 'kayak ' || "
             "substr('paddle river paddle river paddle river paddle river paddle', 1, (i * 13) % 60) || "
             "CASE WHEN i % 2 = 0 THEN ' canoe' ELSE '' END, 'h', 'm', i % 3 = 0, i % 5 = 0, "
             "CASE WHEN i % 4 = 0 THEN '" + member + "' END, "
             "CASE WHEN i % 11 = 0 THEN '2026-01-01' END, "
             "CASE WHEN i % 22 = 0 THEN 'replaced' WHEN i % 11 = 0 THEN 'contradicted' END FROM n");

  // The plain form of the search, as one statement. Parameters are ?1 the match expression, ?2 the
  // limit, ?3 the pool and ?4 the principal.
  auto reference = [&](const std::string& query, std::size_t limit, std::int64_t pool, bool archived,
                       const std::optional<std::string>& principal) {
    // The pool is cut in this inner select. With a principal it joins the chunks here, so other
    // principals' rows take no place in the pool; archived, superseded and invalidated rows do
    // take one, as they are filtered only outside.
    std::string inner = "SELECT memory_fts.rowid AS rid, bm25(memory_fts) AS score FROM memory_fts ";
    inner += principal ? "JOIN memory_chunks mc ON mc.rowid = memory_fts.rowid WHERE memory_fts MATCH ?1 AND " +
                             principal_clause(principal, 4)
                       : std::string("WHERE memory_fts MATCH ?1");
    inner += " ORDER BY score LIMIT ?3";
    // The principal clause appears again outside with the same ?4, so one bind serves both places.
    // Without a principal it is "1=1" and the statement has no ?4.
    const std::string sql = "SELECT mc.id, f.score FROM (" + inner + ") f JOIN memory_chunks mc ON mc.rowid = "
                            "f.rid WHERE " + std::string(kLegLiveFilter) + " AND " +
                            std::string(archived_clause(archived)) + " AND " + principal_clause(principal, 4) +
                            " ORDER BY score LIMIT ?2";
    std::vector<std::pair<std::string, double>> out;
    db_->with([&](db::Connection& c) {
      auto st = c.prepare(sql);
      ASSERT_TRUE(st) << st.error().message();
      // The column filter matches the leg's default of searching text only, which holds here
      // because SetUp unset ORV_FTS_TEXT_ONLY.
      ASSERT_TRUE(st->bind(1, "text : (" + fts_query_terms(query) + ")"));
      ASSERT_TRUE(st->bind(2, static_cast<std::int64_t>(limit)));
      ASSERT_TRUE(st->bind(3, pool));
      ASSERT_TRUE(bind_principal(*st, principal, 4));
      while (st->step().value_or(false)) out.emplace_back(st->column_text(0), floored_similarity(st->column_double(1)));
    });
    return out;
  };

  struct Case {
    const char* query;
    std::size_t limit;
    const char* pool;  // ORV_FTS_PREFILTER_POOL
    bool archived;
    bool member;
  };
  // The mix puts the cut on both sides of the data. Pool "0" with limit 10 keeps 40 of the 240
  // kayak rows, or 40 of the member's 60, while limit 200 gives 800 and takes them all. The last
  // query matches nothing and must give two empty lists.
  const Case cases[] = {
      {"kayak", 1, nullptr, false, false},   {"kayak", 10, nullptr, false, false},
      {"kayak", 10, "0", false, false},      {"kayak", 12, "0", false, false},
      {"kayak", 200, "0", false, false},     {"kayak", 10, "46", true, false},
      {"paddle canoe", 5, "0", false, false}, {"river canoe", 30, nullptr, true, false},
      {"kayak", 10, "0", false, true},       {"paddle", 3, nullptr, false, true},
      {"nothing matches", 10, nullptr, false, false},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(std::string(cs.query) + " limit " + std::to_string(cs.limit) + " pool " +
                 (cs.pool ? cs.pool : "unset") + (cs.archived ? " archived" : "") + (cs.member ? " member" : ""));
    env_.set("ORV_FTS_PREFILTER_POOL", cs.pool);
    // Repeats the leg's pool rule, the larger of the configured size (500 when unset) and four
    // times the limit, so that both sides cut at the same rank.
    const std::int64_t pool = std::max<std::int64_t>(cs.pool ? std::stoll(cs.pool) : 500, 4 * cs.limit);
    const std::optional<std::string> principal = cs.member ? std::optional(member) : std::nullopt;
    const auto want = reference(cs.query, cs.limit, pool, cs.archived, principal);
    auto got = db_->with([&](db::Connection& c) { return fts_leg(c, cs.query, cs.limit, cs.archived, principal); });
    ASSERT_TRUE(got) << got.error().message();
    std::vector<std::pair<std::string, double>> have;
    for (const auto& h : *got) have.emplace_back(h.chunk_id, h.similarity);
    // Compares order and exact doubles, so rows with tied scores must also come out in the same
    // sequence.
    EXPECT_EQ(have, want);
    // Two empty lists would compare equal, so the cases sure to have matches must also show that
    // the reference found some.
    if (std::string(cs.query) == "kayak" && !cs.member && cs.limit <= 12) {
      EXPECT_FALSE(want.empty());
    }
  }
}

// The leg's statements stay prepared on the connection between searches: a
// search cut short at its limit, or run with other values, leaves nothing
// behind for the next one.
TEST_F(FtsLeg, EachSearchStartsAfreshOnTheSameConnection) {
  const std::string bob = "principal:member:bob:m_0123456789abcdef01234567";
  const std::string eve = "principal:member:eve:m_ffffffffffffffffffffffff";
  add({.id = "b1", .text = "kayak kayak", .principal = "'" + bob + "'"});
  add({.id = "b2", .text = "kayak river", .principal = "'" + bob + "'"});
  add({.id = "e1", .text = "kayak kayak kayak", .principal = "'" + eve + "'"});
  add({.id = "n1", .text = "river only"});
  // All the searches run inside one with(), so they share a connection and its prepared
  // statements.
  db_->with([&](db::Connection& c) {
    auto ids_of = [&](std::string_view q, std::size_t limit, const std::optional<std::string>& p) {
      std::vector<std::string> out;
      auto hits = fts_leg(c, q, limit, false, p);
      EXPECT_TRUE(hits) << hits.error().message();
      if (hits) for (const auto& h : *hits) out.push_back(h.chunk_id);
      return out;
    };
    // Stops after one row while two more match. The next search runs the same query with a larger
    // limit and must begin again at e1, not carry on at b1.
    EXPECT_EQ(ids_of("kayak", 1, std::nullopt), std::vector<std::string>{"e1"});
    EXPECT_EQ(ids_of("kayak", 10, std::nullopt), (std::vector<std::string>{"e1", "b1", "b2"}));
    EXPECT_EQ(ids_of("kayak", 1, bob), std::vector<std::string>{"b1"});
    // Follows a search for bob with the same query, so a principal left bound from it would return
    // bob's rows here.
    EXPECT_EQ(ids_of("kayak", 10, eve), std::vector<std::string>{"e1"});
    EXPECT_EQ(ids_of("river", 10, bob), std::vector<std::string>{"b2"});
    // b2 and n1 each hold river once in two words and score alike, so their order is not checked.
    EXPECT_EQ(sorted(ids_of("river", 10, std::nullopt)), (std::vector<std::string>{"b2", "n1"}));
  });
  // No statement of the searches keeps its read open: a write from another
  // connection is checkpointed whole, which a reader left on an older
  // snapshot would stop.
  auto writer = db::Database::new_memory((dir_.path() / "memory.db").string());
  ASSERT_TRUE(writer) << writer.error().message();
  (*writer)->with([](db::Connection& w) {
    // Without a wait, a checkpoint blocked by an open read reports busy at once.
    exec_ok(w, "PRAGMA busy_timeout = 0");
    // Puts a change in the write-ahead log that is newer than any snapshot the searches could
    // still hold; the checkpoint has to get past it.
    exec_ok(w, "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('w', 'memory/w.md', 'kayak', 'h', 'm')");
    EXPECT_EQ(w.query_int("PRAGMA wal_checkpoint(TRUNCATE)").value_or(-1), 0) << "busy";
  });
}

}  // namespace
}  // namespace orv::memory::search
