// Filling memory references of a recipe text through a scripted searcher:
// which kind a key asks for, which hits decide, what is substituted and
// what each record says; plus the daemon road with no daemon listening.
#include "graph_memory/graph_memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon_search/search_via_daemon.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::graph_memory {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A null tag or pinned leaves its key out of the object altogether, so a test can build a hit
// without a chunk_tag, as p:2 is below, rather than one whose tag is JSON null. The score is the
// same in every hit, so no outcome here can hang on a difference in score.
json hit(std::string id, std::string text, json tag = nullptr, json pinned = nullptr) {
  json h = {{"chunk_id", std::move(id)}, {"text", std::move(text)}, {"score", 0.5}};
  if (!tag.is_null()) h["chunk_tag"] = tag;
  if (!pinned.is_null()) h["pinned"] = pinned;
  return h;
}

// Answers each query from a table (no entry: no results) and counts calls.
struct ScriptedSearch {
  // Holds whole Results rather than plain lists, so that a query can be scripted to fail as well
  // as to find something.
  std::map<std::string, Result<std::vector<json>>> answers;
  std::vector<std::string> asked;
  // The returned searcher captures this object's address, so the ScriptedSearch has to outlive it
  // and stay where it is.
  Searcher searcher() {
    return [this](const std::string& q) -> Result<std::vector<json>> {
      // Noted before the lookup, so queries that fail or find nothing are listed too, in order and
      // with repeats.
      asked.push_back(q);
      auto it = answers.find(q);
      // A query without an entry succeeds with an empty list. That differs from a failure, which
      // also leaves a line in the error stream.
      return it == answers.end() ? Result<std::vector<json>>(std::vector<json>{}) : it->second;
    };
  }
};

// Comparing records as JSON checks which keys are present as well as their values: an unresolved
// record is expected to have no chunk_id and no value.
std::vector<json> records(const ResolvedText& r) {
  std::vector<json> out;
  for (const auto& m : r.resolutions) out.push_back(resolution_json(m));
  return out;
}

// The rows that fix the rules: "email_room" holds words of two kinds and channel wins; "Email",
// "TO" and "Link" show that case is ignored; "towards" shows that "to" doesn't count as a mere
// beginning of a longer key.
TEST(GraphMemoryKinds, KeyGivesTheKindFirstRuleWins) {
  struct Case {
    std::string key;
    ValueKind kind;
  } cases[] = {
      {"channel", ValueKind::channel},     {"chat_room", ValueKind::channel},
      {"email_room", ValueKind::channel},  {"Email", ValueKind::email},
      {"to", ValueKind::email},            {"TO", ValueKind::email},
      {"account", ValueKind::email},       {"recipients", ValueKind::email},
      {"username", ValueKind::handle},     {"mention", ValueKind::handle},
      {"assignee", ValueKind::handle},     {"handle", ValueKind::handle},
      {"webhook_url", ValueKind::url},     {"Link", ValueKind::url},
      {"endpoint", ValueKind::url},        {"title", ValueKind::unrecognised},
      {"towards", ValueKind::unrecognised}, {"", ValueKind::unrecognised},
  };
  for (const auto& c : cases) EXPECT_EQ(value_kind(c.key), c.kind) << c.key;
}

// A key needs a non-empty quoted text and then a colon before the reference. The nearest one wins
// ("cc", not "subject"), the value's opening quote may be missing, and words between the key and
// the colon do no harm, as in the "room" row.
TEST(GraphMemoryKinds, ArgumentKeyBeforeAReference) {
  struct Case {
    std::string before;
    std::optional<std::string> key;
  } cases[] = {
      {R"({"to": ")", "to"},
      {R"({"subject": "x", "cc" :   )", "cc"},
      {R"(post in "room" then: ")", "room"},
      {R"(email the team: )", std::nullopt},
      {R"({"": ")", std::nullopt},
      {R"({"to" ")", std::nullopt},
      {R"(": ")", std::nullopt},
  };
  for (const auto& c : cases) {
    // The reference is appended, so before.size() is the offset of its "{". For the first row that
    // is 8, just past the value's opening quote.
    const std::string text = c.before + "{@boss}\"}";
    EXPECT_EQ(arg_key_before(text, c.before.size()), c.key) << c.before;
  }
}

TEST(GraphMemoryKinds, CandidatesByKind) {
  using Set = std::set<std::string>;
  struct Case {
    ValueKind kind;
    std::string text;
    Set want;
  } cases[] = {
      {ValueKind::email, "Write to ann@example.com.", {"ann@example.com"}},
      {ValueKind::email, "Ann <ann@ex.io>; bob@ex.io, \"cy@ex.io\"", {"ann@ex.io", "bob@ex.io", "cy@ex.io"}},
      {ValueKind::email, "@ex.com a@.com a@ex a@ex.com.. x(a@b.io)", {"a@ex.com"}},
      {ValueKind::email, "ann@exämple.com ann@ex.com!", {"ann@ex.com"}},
      {ValueKind::handle, "ping @ann_b, or @bo-b! not @a.b nor @ nor x@y", {"@ann_b", "@bo-b"}},
      {ValueKind::channel, "post in #team-ops. or #a.b_c; not # nor #a!b", {"#a.b_c", "#team-ops"}},
      {ValueKind::url, "see https://x.io/a). or http://y.io/b\"", {"http://y.io/b", "https://x.io/a"}},
      {ValueKind::url, "ftp://x.io https:/x.io", {}},
      {ValueKind::url, "https://evil.io/\",\"cc\":\"x https://e.io/a\\b https://e.io/\x01z", {}},
      {ValueKind::unrecognised, "ann@ex.com", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_candidates(c.text, c.kind), c.want) << c.text;
}

TEST(GraphMemoryHits, ReadingAndPersonalHits) {
  // Without a string chunk_id there is no hit at all, since a record could not say where its value
  // came from.
  EXPECT_FALSE(read_hit(json{{"chunk_id", 3}, {"text", "x"}}));
  EXPECT_FALSE(read_hit(json("x")));
  // Fields of the wrong type other than chunk_id count as absent: the text 4 reads as "", the tag
  // 1 as no tag, and pinned 1 is not true, so the hit is kept but isn't personal.
  auto h = read_hit(json{{"chunk_id", "c"}, {"text", 4}, {"chunk_tag", 1}, {"pinned", 1}});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->text, "");
  EXPECT_FALSE(h->chunk_tag);
  EXPECT_FALSE(is_personal(*h));
  for (const char* tag : {"PREF", "pref", "User", "IDENTITY"}) {
    EXPECT_TRUE(is_personal(*read_hit(hit("c", "", tag)))) << tag;
  }
  EXPECT_FALSE(is_personal(*read_hit(hit("c", "", "FACT"))));
  // A pin makes a hit personal whatever its tag says.
  EXPECT_TRUE(is_personal(*read_hit(hit("c", "", "FACT", true))));
}

TEST(GraphMemoryResolve, OneCandidateIsSubstitutedAndMustBeConfirmed) {
  ScriptedSearch s;
  s.answers["my manager"] = std::vector<json>{
      hit("n:1", "Dana dana@ex.com", "FACT"),  // not personal: ignored
      hit("p:1", "No address here", "PREF"),   // personal, nothing of the kind
      hit("p:2", "My manager is Lee, lee@corp.io.", nullptr, true),
      hit("p:3", "Or maybe kim@corp.io", "PREF")};
  std::ostringstream err;
  auto r = resolve_args_from_memory(R"(then: mail.send_email {"to": "{@my manager}"})",
                                    s.searcher(), err);
  EXPECT_EQ(r.text, R"(then: mail.send_email {"to": "lee@corp.io"})");
  EXPECT_EQ(records(r), std::vector<json>{json::parse(
                            R"({"arg_key":"to","chunk_id":"p:2","needs_confirm":true,)"
                            R"("query":"my manager","value":"lee@corp.io"})")});
  // The comparison above is by value. This one also fixes the printed text, whose keys are in
  // alphabetical order because nlohmann::json keeps its objects sorted.
  EXPECT_EQ(resolution_json(r.resolutions[0]).dump(),
            R"({"arg_key":"to","chunk_id":"p:2","needs_confirm":true,"query":"my manager","value":"lee@corp.io"})");
  EXPECT_EQ(err.str(), "");
}

TEST(GraphMemoryResolve, EachWayNothingIsSubstituted) {
  ScriptedSearch s;
  // Two addresses in the first deciding hit make the reference ambiguous; the single address in
  // p:2 is not used as a way out.
  s.answers["team"] = std::vector<json>{hit("p:1", "ann@ex.io or bob@ex.io", "PREF"),
                                        hit("p:2", "cy@ex.io", "PREF")};
  // A personal hit exists, but its only URL holds quotes and is rejected, so the reason differs
  // from having no facts at all.
  s.answers["site"] = std::vector<json>{hit("p:3", "https://evil.io/\",\"cc\":\"x", "PREF")};
  // Neither hit counts: one is an unpinned FACT, the other has no chunk_id. The outcome is the
  // same as for an empty list.
  s.answers["old"] = std::vector<json>{hit("f:1", "old@ex.io", "FACT"), json{{"text", "x@ex.io"}}};
  s.answers["down"] = fail("socket not found");
  const std::string text =
      R"(mail {@boss}: {"cc": "{@team}", "link": "{@site}", "to": "{@old}", "user": "{@nobody}", )"
      R"("recipient": "{@down}", "title": "{@anything}"} {@unclosed)";
  std::ostringstream err;
  auto r = resolve_args_from_memory(text, s.searcher(), err);
  EXPECT_EQ(r.text, text);
  // Builds the expected record; arg_key is left out, not set to null, when the reference has no
  // key before it.
  const auto because = [](std::string query, std::optional<std::string> key, std::string why) {
    json j = {{"query", query}, {"needs_confirm", false}, {"unresolved_because", why}};
    if (key) j["arg_key"] = *key;
    return j;
  };
  const std::string nothing = "nothing in memory answers this yet";
  const std::string cannot = "can't tell what kind of value this should be, so it isn't guessed";
  EXPECT_EQ(records(r),
            (std::vector<json>{
                because("boss", std::nullopt, cannot),
                because("team", "cc",
                        "memory offers more than one (ann@ex.io, bob@ex.io) — pick one rather "
                        "than have it guessed"),
                because("site", "link",
                        "memory has facts about this but none containing the kind of value needed"),
                because("old", "to", nothing), because("nobody", "user", nothing),
                because("down", "recipient", nothing), because("anything", "title", cannot)}));
  // "boss" and "anything" are missing because a reference whose kind can't be told is settled
  // without a search. The unclosed reference is neither searched nor recorded.
  EXPECT_EQ(s.asked, (std::vector<std::string>{"team", "site", "old", "nobody", "down"}));
  // The record for "down" reads like that of a query without results, so this line is the only
  // place where the failure shows.
  EXPECT_EQ(err.str(), "[graph-memory] search failed for down: socket not found\n");
}

// The query is trimmed before the search, while a reference with nothing but blanks stays in the
// text and gets no record, hence four records for five references. Equal queries are searched
// again each time, not remembered.
TEST(GraphMemoryResolve, BlanksInsideBracesAndRepeatedReferences) {
  ScriptedSearch s;
  s.answers["ops room"] = std::vector<json>{hit("p:1", "we talk in #ops", "USER")};
  s.answers["hook"] = std::vector<json>{hit("p:2", "https://h.io/x", "IDENTITY")};
  std::ostringstream err;
  auto r = resolve_args_from_memory(
      R"({"channel": "{@ ops room }", "room": "{@ops room}", "url": "{@hook}", "endpoint": "{@ hook}"} {@  })",
      s.searcher(), err);
  EXPECT_EQ(r.text,
            R"({"channel": "#ops", "room": "#ops", "url": "https://h.io/x", "endpoint": "https://h.io/x"} {@  })");
  ASSERT_EQ(r.resolutions.size(), 4u);
  EXPECT_EQ(s.asked, (std::vector<std::string>{"ops room", "ops room", "hook", "hook"}));
  // A channel taken from memory has to be confirmed, as the email address above was; a URL does
  // not.
  EXPECT_TRUE(r.resolutions[0].needs_confirm);
  EXPECT_EQ(r.resolutions[1].value, "#ops");
  EXPECT_FALSE(r.resolutions[2].needs_confirm);
  EXPECT_EQ(r.resolutions[3].arg_key, "endpoint");
}

// No daemon in the project: every search fails with the daemon search's
// own error, and nothing is looked up locally.
TEST(GraphMemoryResolve, WithoutADaemonEachReferenceReportsTheFailure) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / ".orv");
  testing::EnvGuard env;
  env.set("ORV_PROJECT_PATH", dir.path().c_str());
  // Keeps the wait for a reply short, as both references go through a search that can't succeed.
  daemon_search::set_reply_limit_for_tests(std::chrono::milliseconds(200));
  ::testing::internal::CaptureStderr();
  auto r = resolve_args_from_memory(R"({"to": "{@boss}", "user": "{@me}"})", dir.path() / "memory.db");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Called before the assertions: a failed ASSERT_EQ leaves the test at once and would keep the
  // 200 ms limit in force for later tests in this process.
  daemon_search::set_reply_limit_for_tests(std::chrono::milliseconds(0));
  EXPECT_EQ(r.text, R"({"to": "{@boss}", "user": "{@me}"})");
  ASSERT_EQ(r.resolutions.size(), 2u);
  for (const auto& m : r.resolutions) {
    EXPECT_EQ(m.unresolved_because, "nothing in memory answers this yet");
  }
  EXPECT_TRUE(err.starts_with("[graph-memory] search failed for boss: ")) << err;
  // The leading line feed checks that the second message starts on a line of its own.
  EXPECT_NE(err.find("\n[graph-memory] search failed for me: "), std::string::npos) << err;
  // The path was passed in, yet no database may be created there by a failed search.
  EXPECT_FALSE(fs::exists(dir.path() / "memory.db"));
}

}  // namespace
}  // namespace orv::graph_memory
