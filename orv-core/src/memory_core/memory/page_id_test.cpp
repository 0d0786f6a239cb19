// Page keys of URL spellings, and the page and site lookup on a real memory.db.
#include "memory/page_id.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::page_id {
namespace {

TEST(PageId, KeysAndHostsOfUrlSpellings) {
  struct Case {
    std::string url;
    // nullopt marks a URL that must give no identity.
    std::optional<PageId> id;
  };
  const std::vector<Case> cases = {
      {"HTTPS://WWW.example.com:8443/Docs/Guide/?utm_source=x&b=2&a=1#intro",
       PageId{"example.com/Docs/Guide?a=1&b=2", "example.com"}},
      {"https://example.com", PageId{"example.com/", "example.com"}},
      {"https://example.com?x=1", PageId{"example.com/?x=1", "example.com"}},
      {"http://someone@example.com/a//", PageId{"example.com/a", "example.com"}},
      {"https://example.com/p?fbclid=abc&Ref=x", PageId{"example.com/p", "example.com"}},
      {"https://example.com/p?UTM_Campaign=1&&flag&si&q=%20",
       PageId{"example.com/p?flag&q=%20", "example.com"}},
      {"  https://example.com/docs#a/b?c  ", PageId{"example.com/docs", "example.com"}},
      {"https://user:pw@Example.COM:80?b=1&a=2", PageId{"example.com/?a=2&b=1", "example.com"}},
      // Conversation pages of chat apps: the conversation alone.
      {"https://claude.ai/chat/4f1e-22?ref=x", PageId{"claude.ai/chat/4f1e-22", "claude.ai"}},
      {"https://chatgpt.com/g/g-12/c/abc/", PageId{"chatgpt.com/c/abc", "chatgpt.com"}},
      {"https://www.chat.openai.com/c/xyz/more",
       PageId{"chat.openai.com/c/xyz", "chat.openai.com"}},
      {"https://chat.deepseek.com/a/chat/s/d-9",
       PageId{"chat.deepseek.com/a/chat/s/d-9", "chat.deepseek.com"}},
      {"https://claude.ai/new", PageId{"claude.ai/new", "claude.ai"}},
      {"https://claude.ai/chat/?q=1", PageId{"claude.ai/chat?q=1", "claude.ai"}},
      {"https://example.com/chat/abc/", PageId{"example.com/chat/abc", "example.com"}},
      // No identity.
      {"ftp://example.com/file", std::nullopt},
      {"https://", std::nullopt},
      {"https://user@:8080/x", std::nullopt},
      {"example.com/page", std::nullopt},
      {"https://www./x", PageId{"/x", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(page_id_for_url(c.url), c.id) << c.url;
}

TEST(PageId, SpellingsThatMeanOnePageAndOnesThatDoNot) {
  // Scheme, host case, trailing slash, parameter order and fragment all differ, yet the keys must
  // be equal.
  EXPECT_EQ(page_id_for_url("https://example.com/p?b=2&a=1"),
            page_id_for_url("http://EXAMPLE.com/p/?a=1&b=2#x"));
  // Path case is kept, since a server may serve different pages for the two spellings.
  EXPECT_NE(page_id_for_url("https://example.com/Docs"),
            page_id_for_url("https://example.com/docs"));
}

TEST(PageId, StripScheme) {
  // The outer spaces go, but what follows the scheme keeps its letter case; lower-casing the host
  // is left to page_id_for_url.
  EXPECT_EQ(strip_scheme(" HtTpS://Example.com/A "), "Example.com/A");
  EXPECT_EQ(strip_scheme("http://x"), "x");
  // A single slash does not make the scheme prefix, so there is no result.
  EXPECT_EQ(strip_scheme("http:/x"), std::nullopt);
  EXPECT_EQ(strip_scheme("mailto:a@b"), std::nullopt);
}

TEST(PageId, TrackingKeysAreDroppedFromTheQuery) {
  // The whole tracking list, by key length; the value is never looked at.
  for (std::string_view key :
       {"si",      "ref",     "spm",     "gclid",    "dclid",      "yclid",      "_hsmi",
        "fbclid",  "gbraid",  "wbraid",  "mc_cid",   "mc_eid",     "igshid",     "_hsenc",
        "msclkid", "ref_src", "vero_id", "referrer", "oly_enc_id", "oly_anon_id"}) {
    // The list is spelt out again because the original sits in an unnamed namespace of
    // page_id.cpp. A name removed there fails here; a name added there has to be added here by
    // hand to be covered.
    EXPECT_FALSE(keep_query_pair(key)) << key;
    EXPECT_FALSE(keep_query_pair(std::string(key) + "=1")) << key;
  }
  struct Case {
    std::string_view pair;
    bool kept;
  };
  // Near misses matter as much as matches: listed names must match the whole key, while "utm_"
  // matches as a beginning, so "utm_" alone goes but "utm" and "xutm_a" stay.
  const Case cases[] = {
      {"UTM_Source=news", false},
      {"utm_", false},
      {"utm_=x", false},
      {"FBCLID=abc", false},
      {"fbclid", false},
      {"Ref=home", false},
      {"si=1", false},
      {"ref_src=twsrc", false},
      {"utm=1", true},          // no underscore
      {"refs=1", true},         // "ref" and one more letter
      {"ref_srcx=1", true},     // begins with a tracking key
      {"=ref", true},           // empty key
      {"", true},               // empty pair
      {"q=utm_source", true},   // only the key counts
      {"page=fbclid=1", true},  // the key ends at the first "="
      {"xutm_a=1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(keep_query_pair(c.pair), c.kept) << c.pair;
  // keep_query_pair accepts an empty pair, so it is kept_query_pieces itself that drops the one
  // between "&&". The pieces come back in query order; sorting happens later, in page_id_for_url.
  EXPECT_EQ(kept_query_pieces("b=2&&ref=1&a&gclid&=x"),
            (std::vector<std::string>{"b=2", "a", "=x"}));
}

class PageLookup : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // The base class has to open the database before rows can go in. A fatal failure there ends
    // this SetUp too, so the insert below does not run without a database.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // id, url, host, valid_at, created_at, archived, invalid_at, scope
    orv::testing::exec(*db_, R"sql(
      INSERT INTO memory_chunks (id, path, text, hash, model, source_url, source_host, valid_at, created_at,
                                 archived, invalid_at, scope) VALUES
        ('page-old', 'memory/a.md', 'old', 'h', 'm', 'example.com/p', 'example.com', NULL, '2026-01-01 00:00:00', 0, NULL, 'web'),
        ('page-new', 'memory/a.md', 'new', 'h', 'm', 'example.com/p', 'example.com', '2026-03-01', '2025-01-01 00:00:00', 0, NULL, 'web'),
        ('page-archived', 'memory/a.md', 'x', 'h', 'm', 'example.com/p', 'example.com', NULL, '2026-02-01', 1, NULL, 'web'),
        ('page-invalid', 'memory/a.md', 'x', 'h', 'm', 'example.com/p', 'example.com', NULL, '2026-02-01', 0, '2026-02-02', 'web'),
        ('page-doc', 'scan:/r/a.md', 'x', 'h', 'm', 'example.com/p', 'example.com', NULL, '2026-02-01', 0, NULL, 'doc:lib'),
        ('site-other', 'memory/a.md', 'other page', 'h', 'm', 'example.com/q', 'example.com', NULL, '2026-02-01', 0, NULL, 'web'),
        ('site-unstamped', 'memory/a.md', 'host only', 'h', 'm', NULL, 'example.com', NULL, '2026-02-05', 0, NULL, 'web'),
        ('elsewhere', 'memory/a.md', 'x', 'h', 'm', 'other.org/p', 'other.org', NULL, '2026-02-01', 0, NULL, 'web');
    )sql");
  }
  // Joins id and date, with "-" for an absent date, so one comparison checks membership, order and
  // the date that was returned.
  static std::vector<std::string> ids(const std::vector<SearchResult>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.chunk_id + "@" + h.created_at.value_or("-"));
    return out;
  }
};

TEST_F(PageLookup, PageFactsAndTheSitesOtherFactsNewestFirst) {
  auto found = chunks_for_page(*db_, 10, "example.com/p", "example.com");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(ids(found->page),
            (std::vector<std::string>{"page-new@2026-03-01", "page-old@2026-01-01 00:00:00"}));
  // 'site-unstamped' has a NULL source_url and must still appear, while the page's own facts must
  // not be repeated here.
  EXPECT_EQ(ids(found->site),
            (std::vector<std::string>{"site-unstamped@2026-02-05", "site-other@2026-02-01"}));
  ASSERT_FALSE(found->page.empty());
  EXPECT_EQ(found->page[0].score, 1.0);
  EXPECT_EQ(found->page[0].text, "new");
  EXPECT_FALSE(found->page[0].reranked);
  EXPECT_FALSE(found->page[0].score_breakdown);

  // The limit applies to each list separately: a limit of 1 gives one page fact and one site fact.
  auto limited = chunks_for_page(*db_, 1, "example.com/p", "example.com");
  ASSERT_TRUE(limited);
  EXPECT_EQ(ids(limited->page), (std::vector<std::string>{"page-new@2026-03-01"}));
  EXPECT_EQ(ids(limited->site), (std::vector<std::string>{"site-unstamped@2026-02-05"}));

  // Comes last because the table is gone for the rest of the test. The check below expects
  // SQLite's own message, without added text.
  orv::testing::exec(*db_, "DROP TABLE memory_chunks");
  auto broken = chunks_for_page(*db_, 10, "example.com/p", "example.com");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "no such table: memory_chunks");
}

TEST_F(PageLookup, PageFactRowsThatCannotBeReadAreLeftOut) {
  // The columns have no declared type, so SQLite stores 4 and 7 as integers; a TEXT column would
  // turn them into text and the unreadable cases would vanish.
  orv::testing::exec(*db_, R"sql(
    CREATE TABLE facts (id, path, text, date);
    INSERT INTO facts VALUES ('a', 'p', 'kept', '2026-01-01'), ('b', 'p', 'no date', NULL),
                             ('c', 'p', NULL, 'x'), (4, 'p', 'integer id', 'x'),
                             ('e', 'p', 'integer date', 7);
  )sql");
  const std::string_view one_text = "SELECT id, path, text, date FROM facts WHERE path = ?1 LIMIT ?2";
  const std::string_view two_texts =
      "SELECT id, path, text, date FROM facts WHERE path = ?1 AND id != ?2 LIMIT ?3";
  auto rows = db_->with([&](db::Connection& c) {
    return query_page_facts(c, one_text, "p", std::nullopt, 10);
  });
  ASSERT_TRUE(rows) << rows.error().chain();
  // 'c' is left out for its NULL text and the fourth row for its integer id. 'b' and 'e' stay,
  // because a NULL or integer date merely leaves the date absent.
  EXPECT_EQ(ids(*rows), (std::vector<std::string>{"a@2026-01-01", "b@-", "e@-"}));
  EXPECT_EQ((*rows)[0].path, "p");
  EXPECT_EQ((*rows)[0].text, "kept");

  auto second = db_->with([&](db::Connection& c) {
    // With a second text, ?2 excludes 'a' and the limit moves to ?3. The single row 'b' shows that
    // both were bound in their places.
    return query_page_facts(c, two_texts, "p", std::string_view("a"), 1);
  });
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(ids(*second), (std::vector<std::string>{"b@-"}));

  // The parameters bound must be the statement's.
  auto short_bound = db_->with([&](db::Connection& c) {
    // The statement has three parameters but would get two values, so the call must fail instead
    // of running with ?3 unbound.
    return query_page_facts(c, two_texts, "p", std::nullopt, 1);
  });
  EXPECT_FALSE(short_bound);
  auto over_bound = db_->with([&](db::Connection& c) {
    // The opposite mismatch: three values for a statement with two parameters.
    return query_page_facts(c, one_text, "p", std::string_view("a"), 1);
  });
  EXPECT_FALSE(over_bound);
}

}  // namespace
}  // namespace orv::memory::page_id
