// The ChatGPT export importer: the shard-name and time rules, the branch
// walk of one conversation, and whole imports of folder and ZIP exports into
// a real memory.db and gateway.db.
#include "memory/import/chatgpt_export.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/database.h"
#include "memory/import/import_jobs.h"
#include "support/gateway_fixture.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"
#include "util/json_instances.h"

namespace orv::memory::import {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using orv::testing::one;
using orv::testing::texts;

// Spelled out again here, so that a change of the importer's wording fails a test.
constexpr const char* kNoShards =
    "no conversations*.json found — is this a ChatGPT export? (expected conversations-000.json … or a "
    "legacy conversations.json)";

TEST(ChatgptShardName, WhichFilesAreShards) {
  // The refused names each miss one condition: ".jsonl" and "-000" miss the ending,
  // "my-conversations.json" the beginning, and "conversations.json.bak" both the exact name and
  // the dash. The mixed-case names pass through the ASCII lowering.
  const std::vector<std::pair<std::optional<std::string_view>, bool>> cases = {
      {"conversations.json", true},
      {"Conversations.JSON", true},
      {"conversations-000.json", true},
      {"CONVERSATIONS-x.Json", true},
      {"conversations-.json", true},
      {"conversations.json.bak", false},
      {"conversations-000.jsonl", false},
      {"my-conversations.json", false},
      {"conversations", false},
      {"conversations-000", false},
      {"memories.json", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(is_conversation_shard(name), want) << name.value_or("<none>");
}

TEST(ChatgptUnixTime, NumbersOfSecondsOnly) {
  // Held as JSON text so that the parser picks the number type: "1700000000" is unsigned, "-1"
  // signed and "0.5" a float, which reaches each branch of unix_time_text. 18446744073709551615
  // and 1e300 saturate first and are then refused as past the year 9999.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"1700000000.9", "2023-11-14 22:13:20"},
      {"1700000000", "2023-11-14 22:13:20"},
      {"1", "1970-01-01 00:00:01"},
      {"0.5", "1970-01-01 00:00:00"},
      {"253402300799", "9999-12-31 23:59:59"},
      {"253402300800", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"1e300", std::nullopt},
      {"0", std::nullopt},
      {"0.0", std::nullopt},
      {"-1", std::nullopt},
      {"-0.5", std::nullopt},
      {"\"1700000000\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  // The comparison is between optionals, so a refused value must give nothing and not an empty
  // string.
  for (const auto& [text, want] : cases) EXPECT_EQ(unix_time_text(json::parse(text)), want) << text;
}

// A node of a mapping: its parent (null for a root), children and message.
json node(std::optional<std::string> parent, std::vector<std::string> children, json message = nullptr) {
  // A default message becomes JSON null, which node_message treats as no turn; such a node serves
  // as a mere link. Parent and children are set independently, so a test has to keep both sides of
  // a link in step.
  return {{"parent", parent ? json(*parent) : json(nullptr)}, {"children", children}, {"message", message}};
}

json turn(std::string role, std::string text, json create_time = nullptr) {
  // json::array makes the array explicit, since nlohmann has to guess between array and object for
  // a plain brace list.
  return {{"author", {{"role", role}}}, {"content", {{"parts", json::array({text})}}}, {"create_time", create_time}};
}

// Reduces a conversation to role and text, so that one comparison checks content, number and order
// of the turns. Times are checked apart.
std::vector<std::pair<std::string, std::string>> turns(const ImportedConversation& c) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : c.messages) out.emplace_back(m.role, m.text);
  return out;
}

using Turns = std::vector<std::pair<std::string, std::string>>;

TEST(ChatgptConversation, KeepsOnlyTheBranchOfTheCurrentNode) {
  // The walk goes b2, b1, root and is then reversed. The root drops out as a system turn, and a1
  // and a2 are not visited, since neither is an ancestor of b2. `conversation_id` and `id` differ
  // here to show which one wins.
  const json conversation = {
      {"conversation_id", "conv-1"},
      {"id", "other"},
      {"title", "  Budget  "},
      {"create_time", 1700000000},
      {"update_time", "not a number"},
      {"current_node", "b2"},
      {"mapping",
       {{"root", node(std::nullopt, {"a1", "b1"}, turn("system", "be helpful"))},
        {"a1", node("root", {"a2"}, turn("user", "first try", 1700000100))},
        {"a2", node("a1", {}, turn("assistant", "first answer", 1700000200))},
        {"b1", node("root", {"b2"}, turn("user", "second try", 1700000300))},
        {"b2", node("b1", {}, turn("assistant", "second answer", 1700000400))}}}};
  const auto c = chatgpt_conversation(conversation);
  ASSERT_TRUE(c);
  EXPECT_EQ(turns(*c), (Turns{{"user", "second try"}, {"assistant", "second answer"}}));
  EXPECT_EQ(c->id, "conv-1");
  // The title is not blank, so it keeps its outer spaces.
  EXPECT_EQ(c->title, "  Budget  ");
  // The turn's 1700000300 is 300 seconds after 22:13:20.
  EXPECT_EQ(c->messages[0].created_at, "2023-11-14 22:18:20");
  // This is the conversation's own create_time; the first kept turn would have given 22:18:20.
  EXPECT_EQ(c->started_at, "2023-11-14 22:13:20");
  // update_time is not a number: the last kept turn's time.
  EXPECT_EQ(c->ended_at, "2023-11-14 22:20:00");
}

TEST(ChatgptConversation, WithoutCurrentNodeTheDeepestLeafWins) {
  // A chain of `length` user turns below "r", ending in leaf `leaf`.
  auto chain = [](json& mapping, const std::string& prefix, int length, const std::string& leaf) {
    // Each chain hangs below the shared root "r", which the caller must have put into the mapping
    // with both first children named.
    std::string parent = "r";
    for (int i = 1; i <= length; ++i) {
      // With prefix "b" and length 4 the ids are b1, b2, b3 and b-leaf. The last step takes the
      // leaf's name, so the key that competes in the tie rule is chosen by the test and not by the
      // counter.
      const std::string id = i == length ? leaf : prefix + std::to_string(i);
      // An empty `next` stands for no child and makes the last node a leaf.
      const std::string next = i == length ? "" : (i + 1 == length ? leaf : prefix + std::to_string(i + 1));
      mapping[id] = node(parent, next.empty() ? std::vector<std::string>{} : std::vector<std::string>{next},
                         turn("user", id));
      parent = id;
    }
  };
  // "missing" is a string but no key of the mapping, so the current node is ignored and the leaves
  // compete. The root has no message: a branch of 7 nodes gives 6 turns.
  json deeper = {{"mapping", {{"r", node(std::nullopt, {"a1", "b1"})}}}, {"current_node", "missing"}};
  chain(deeper["mapping"], "a", 6, "a-leaf");  // depth 7 with the root
  chain(deeper["mapping"], "b", 4, "b-leaf");  // depth 5, and its key sorts after
  auto c = chatgpt_conversation(deeper);
  ASSERT_TRUE(c);
  // a-leaf is met first with depth 7, and the later b-leaf fails 5 > 7.
  EXPECT_EQ(c->messages.back().text, "a-leaf");
  EXPECT_EQ(c->messages.size(), 6u);

  // The lengths are swapped: a-leaf is met first with depth 5, then b-leaf replaces it because 7 >
  // 5. Together with the case above this shows that depth decides and not key order. There is no
  // `current_node` member at all this time.
  json reversed = {{"mapping", {{"r", node(std::nullopt, {"a1", "b1"})}}}};
  chain(reversed["mapping"], "a", 4, "a-leaf");
  chain(reversed["mapping"], "b", 6, "b-leaf");
  c = chatgpt_conversation(reversed);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->messages.back().text, "b-leaf");

  // Both leaves have depth 2. The root lists x before w, yet w wins, because the tie goes to the
  // first key and not to the first child.
  json equal = {{"mapping", {{"r", node(std::nullopt, {"x", "w"})}}}};
  equal["mapping"]["x"] = node("r", {}, turn("user", "x"));
  equal["mapping"]["w"] = node("r", {}, turn("user", "w"));
  c = chatgpt_conversation(equal);
  ASSERT_TRUE(c);
  EXPECT_EQ(turns(*c), (Turns{{"user", "w"}}));
}

TEST(ChatgptConversation, TextsOfParts) {
  // Each row is a label, the `content` value and the text expected of it. Nothing is expected
  // where the text comes out blank: the only turn is then dropped, and a conversation without
  // turns is no conversation. The "kept untrimmed" row also mixes in a blank string, a null, a
  // nested array and a `text` that is a number, none of which may add a separator.
  const std::vector<std::tuple<std::string, json, std::optional<std::string>>> cases = {
      {"strings and object texts", {{"parts", {"a", "", {{"text", "b"}}, 7}}}, "a\n\nb"},
      {"kept untrimmed", {{"parts", {" a ", " \n", nullptr, json::array({"x"}), {{"text", 3}}}}}, " a "},
      {"text without parts", {{"text", " plain "}}, " plain "},
      {"parts not an array", {{"parts", "p"}, {"text", "t"}}, "t"},
      {"parts win over text", {{"parts", {"p"}}, {"text", "t"}}, "p"},
      {"only blank parts", {{"parts", {" ", {{"text", ""}}}}}, std::nullopt},
      {"no content text", json::object(), std::nullopt},
  };
  for (const auto& [label, content, want] : cases) {
    const json message = {{"author", {{"role", "user"}}}, {"content", content}};
    // The single node has no children and no current node names it, so it is found as the only
    // leaf.
    const auto c = chatgpt_conversation({{"mapping", {{"n", node(std::nullopt, {}, message)}}}});
    if (!want) {
      EXPECT_FALSE(c) << label;
      // There is no conversation to look into, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(c) << label;
    EXPECT_EQ(c->messages.at(0).text, *want) << label;
  }
}

TEST(ChatgptConversation, PassesOverOtherRolesAndEmptyNodes) {
  // One chain of six nodes, of which only "5" carries a usable turn: "1" and "3" have other roles,
  // "2" a null message, and "4" a role in the wrong case. "6" has neither message nor `children`;
  // the missing array makes it the only leaf, so the walk starts there and must pass through every
  // kind of node.
  json mapping = {
      {"1", node(std::nullopt, {"2"}, turn("system", "rules"))},
      {"2", node("1", {"3"}, nullptr)},
      {"3", node("2", {"4"}, turn("tool", "output"))},
      {"4", node("3", {"5"}, turn("User", "capital role"))},
      {"5", node("4", {"6"}, {{"author", {{"role", "user"}}}, {"content", {{"parts", json::array({"kept"})}}}})},
      {"6", json{{"parent", "5"}}},
  };
  auto c = chatgpt_conversation({{"mapping", mapping}, {"id", "plain-id"}, {"title", " "}});
  ASSERT_TRUE(c);
  EXPECT_EQ(turns(*c), (Turns{{"user", "kept"}}));
  EXPECT_EQ(c->id, "plain-id");
  // The single space counts as blank, which brings in the default title.
  EXPECT_EQ(c->title, "Imported ChatGPT chat");
  // Turn "5" has no create_time. Its empty time is then also the fallback for the conversation's
  // start.
  EXPECT_EQ(c->messages[0].created_at, "");
  EXPECT_EQ(c->started_at, "");

  // Node "6" is linked to "4" in place of the erased "5", so the walk still reaches the root but
  // keeps no turn. "4" goes on naming "5" as its child, which does no harm, since child ids are
  // not looked up.
  mapping.erase("5");
  mapping["6"]["parent"] = "4";
  EXPECT_FALSE(chatgpt_conversation({{"mapping", mapping}}));
  // The remaining refusals come before any walk: a mapping of the wrong type, no mapping, and an
  // element that is no object.
  EXPECT_FALSE(chatgpt_conversation({{"mapping", json::array()}}));
  EXPECT_FALSE(chatgpt_conversation({{"title", "no mapping"}}));
  EXPECT_FALSE(chatgpt_conversation(json::array()));

  // A number is no usable id, and there is no `id` to fall back to, so the id stays empty while
  // the conversation is kept.
  c = chatgpt_conversation({{"conversation_id", 5}, {"mapping", {{"n", node(std::nullopt, {}, turn("user", "x"))}}}});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, "");
}

TEST(ChatgptConversation, ParentCyclesEnd) {
  // a and b are each other's parent; the branch stops at 100000 nodes.
  const json cycle = {{"current_node", "a"},
                      {"mapping",
                       {{"a", node("b", {"b"}, turn("assistant", "from a"))},
                        {"b", node("a", {"a"}, turn("user", "from b"))}}}};
  auto c = chatgpt_conversation(cycle);
  ASSERT_TRUE(c);
  // Both nodes carry a turn and each visit adds one, so two nodes fill the branch to the limit.
  EXPECT_EQ(c->messages.size(), 100000u);
  // The walk began at a, so after the reversal a is last.
  EXPECT_EQ(c->messages.back().text, "from a");

  // Without a current node: no leaf in the cycle gives nothing, and a leaf
  // hanging below it has its depth walk cut too.
  json no_leaf = cycle;
  // Both nodes name a child, so neither is a leaf and no start is found.
  no_leaf.erase("current_node");
  EXPECT_FALSE(chatgpt_conversation(no_leaf));
  // "c" is the single leaf. Its depth walk enters the cycle and ends at the step limit; the branch
  // walk is cut the same way but still holds c, the node it began with.
  no_leaf["mapping"]["c"] = node("a", {}, turn("user", "leaf"));
  c = chatgpt_conversation(no_leaf);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->messages.back().text, "leaf");
}

// A one-branch conversation of alternating user and assistant turns.
json linear(const std::string& id, const std::vector<std::string>& texts) {
  // Keys are the id and the turn's position, as in "c0-0" and "c0-1", so they stay apart between
  // conversations.
  json mapping = json::object();
  std::optional<std::string> parent;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string key = id + "-" + std::to_string(i);
    const std::vector<std::string> children =
        i + 1 < texts.size() ? std::vector<std::string>{id + "-" + std::to_string(i + 1)} : std::vector<std::string>{};
    // Turns are one second apart from 22:13:20 on, which lets a test tell the first turn's time
    // from the last one's.
    mapping[key] = node(parent, children, turn(i % 2 == 0 ? "user" : "assistant", texts[i], 1700000000 + i));
    parent = key;
  }
  // `texts` must not be empty: `parent` holds the last key here and is dereferenced without a
  // check. The conversation gets no times of its own, so its start and end come from its turns.
  return {{"conversation_id", id}, {"title", "Chat " + id}, {"current_node", *parent}, {"mapping", mapping}};
}

// Wraps even a single conversation in an array, the top-level form the importer reads.
std::string shard(std::vector<json> conversations) { return json(conversations).dump(); }

// Runs whole imports against a real memory database and a gateway database made anew for each
// test. Exports are written to a directory of their own, away from both databases.
class ChatgptImport : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up ends only that function; the macro makes this one stop
    // too, before it uses what was not set up.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // Limits set in the surrounding environment would change the results, so each test begins
    // without them and sets what it needs.
    env_.set("ORV_IMPORT_MAX_FILE_BYTES", nullptr);
    env_.set("ORV_IMPORT_MAX_TOTAL_BYTES", nullptr);
    env_.set("ORV_IMPORT_MAX_ENTRIES", nullptr);
    gateway_ = dir_.path() / "gateway.db";
    orv::testing::create_gateway_db(gateway_);
    // The import refuses a gateway database that lacks this trigger. On a deleted message it also
    // takes the old text out of the search index, which matters when a second import replaces
    // messages.
    orv::testing::gateway_exec(gateway_, R"sql(
      CREATE TRIGGER IF NOT EXISTS gateway_messages_fts_ad AFTER DELETE ON gateway_messages BEGIN
        INSERT INTO gateway_messages_fts (gateway_messages_fts, rowid, content)
        VALUES ('delete', old.id, old.content);
      END;)sql");
  }

  // Returns the raw result, so that tests can check failures as well as reports.
  Result<ImportReport> run(const fs::path& path, bool dry_run = false) {
    return import_chatgpt_export(*db_, gateway_, path, dry_run);
  }

  // "id|role|content" of every message, in insertion order.
  std::vector<std::string> stored() const {
    // Role and conversation are joined to the text so that one list comparison shows the order in
    // which conversations and turns were stored.
    std::vector<std::string> out;
    for (const auto& m : orv::testing::gateway_messages(gateway_))
      out.push_back(m.conversation_id + "|" + m.role + "|" + m.content);
    return out;
  }

  std::string job_rows() { return one(*db_, "SELECT count(*) FROM import_jobs"); }

  // Nothing of a failed import reached either database.
  void expect_nothing_written() {
    // A dry run and a refused import must both leave no job row, not even one marked as running.
    EXPECT_EQ(job_rows(), "0");
    EXPECT_TRUE(orv::testing::gateway_conversations(gateway_).empty());
  }

  orv::testing::EnvGuard env_;
  orv::testing::TempDir exports_;
  fs::path gateway_;
};

TEST_F(ChatgptImport, FolderShardsInByteOrderOfNames) {
  // The files are written out of order, so the expected order below has to come from the
  // importer's sort.
  exports_.write("export/conversations-001.json", shard({linear("c1", {"one"})}));
  exports_.write("export/conversations.json", shard({linear("legacy", {"legacy"})}));
  exports_.write("export/conversations-000.json", shard({linear("c0", {"zero", "reply"})}));
  // This and "conversations.json" are two files, which takes a file system that tells upper from
  // lower case.
  exports_.write("export/Conversations.JSON", shard({linear("upper", {"upper"})}));
  // Not read: a shard in a sub-folder, a link to a shard, another file, an
  // object at the top.
  exports_.write("export/sub/conversations-002.json", shard({linear("sub", {"sub"})}));
  exports_.write("outside.json", shard({linear("linked", {"linked"})}));
  // The link's own name would pass as a shard, so this shows that the link test keeps it out.
  fs::create_symlink(exports_.path() / "outside.json", exports_.path() / "export/conversations-003.json");
  exports_.write("export/memories.json", shard({linear("mem", {"mem"})}));
  // This one is read and parsed, but an object at the top holds no list of conversations; it adds
  // nothing and does not fail the run.
  exports_.write("export/conversations-004.json", R"({"mapping": {}})");

  const auto report = run(exports_.path() / "export");
  ASSERT_TRUE(report) << report.error().chain();
  // In byte order capital "C" comes before "c", and "-" before ".", which puts
  // "Conversations.JSON" first, the numbered shards next and "conversations.json" last.
  EXPECT_EQ(stored(), (std::vector<std::string>{"import:chatgpt:upper|user|upper", "import:chatgpt:c0|user|zero",
                                                "import:chatgpt:c0|assistant|reply", "import:chatgpt:c1|user|one",
                                                "import:chatgpt:legacy|user|legacy"}));
  EXPECT_EQ(report->source, "chatgpt");
  EXPECT_EQ(report->conversations, 4u);
  EXPECT_EQ(report->messages, 5u);
  EXPECT_EQ(report->files_written + report->chunks_indexed + report->skipped, 0u);
  EXPECT_TRUE(report->warnings.empty());
  // The job is keyed and recorded by the canonical path, so the expected values must be resolved
  // the same way.
  const fs::path canonical = fs::canonical(exports_.path() / "export");
  EXPECT_EQ(report->job_id, job_id(ImportSource::Chatgpt, canonical));
  // The status is "extracting" and not "done" because conversations were stored.
  EXPECT_EQ(one(*db_, "SELECT id || '|' || source || '|' || origin_path || '|' || status || '|' || conv_count || '|' "
                      "|| msg_count FROM import_jobs"),
            report->job_id + "|chatgpt|" + canonical.string() + "|extracting|4|5");
  const auto conversation = orv::testing::gateway_conversations(gateway_);
  ASSERT_EQ(conversation.size(), 4u);
  EXPECT_EQ(conversation[0].id, "import:chatgpt:c0");
  EXPECT_EQ(conversation[0].title, "Chat c0");
  EXPECT_EQ(conversation[0].source, "import:chatgpt");
  // The two times are those of c0's two turns, one second apart, as the conversation has none
  // itself.
  EXPECT_EQ(conversation[0].created_at, "2023-11-14 22:13:20");
  EXPECT_EQ(conversation[0].updated_at, "2023-11-14 22:13:21");

  // Again: the same job row, the conversations replaced, not repeated.
  exports_.write("export/conversations-001.json", shard({linear("c1", {"one, edited"})}));
  ASSERT_TRUE(run(exports_.path() / "export"));
  EXPECT_EQ(job_rows(), "1");
  EXPECT_EQ(stored().size(), 5u);
  EXPECT_EQ(texts(*db_, "SELECT status FROM import_jobs"), std::vector<std::string>{"extracting"});
  EXPECT_EQ(orv::testing::gateway_messages(gateway_, "import:chatgpt:c1").at(0).content, "one, edited");
}

TEST_F(ChatgptImport, ZipEntriesAtAnyDepthUpperCaseExtension) {
  const fs::path zip = exports_.path() / "Export.ZIP";
  // Both shards lie at different depths, and the nested one comes first in the archive. Sorting
  // goes by the last name part, so "conversations-001.json" precedes "conversations.json" and
  // "top" is stored first. The entry ending in a slash has a shard's name but is a folder and must
  // not be read.
  orv::testing::write_zip(zip, {{"export/", ""},
                                {"export/2024/conversations.json", shard({linear("deep", {"q", "a"})})},
                                {"export/conversations-000.json/", ""},
                                {"export/chat.html", "<html>"},
                                {"conversations-001.json", shard({linear("top", {"top"})})}});
  const auto report = run(zip);
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(stored(), (std::vector<std::string>{"import:chatgpt:top|user|top", "import:chatgpt:deep|user|q",
                                                "import:chatgpt:deep|assistant|a"}));
  EXPECT_EQ(report->conversations, 2u);
  EXPECT_EQ(texts(*db_, "SELECT status FROM import_jobs"), std::vector<std::string>{"extracting"});
}

TEST_F(ChatgptImport, NoConversationsFinishesDone) {
  // Three elements that give no conversation: an empty mapping has no start node, 3 is no object,
  // and the last has no mapping. The file is still a valid shard, so the import succeeds and the
  // job ends as "done".
  exports_.write("export/conversations.json", R"([{"mapping": {}}, 3, {"title": "x"}])");
  const auto report = run(exports_.path() / "export");
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(report->conversations, 0u);
  EXPECT_EQ(texts(*db_, "SELECT status || '|' || conv_count FROM import_jobs"), std::vector<std::string>{"done|0"});
}

TEST_F(ChatgptImport, DryRunCountsAndWritesNothing) {
  // Three turns and one turn give the 4 messages counted below.
  exports_.write("export/conversations-000.json", shard({linear("a", {"1", "2", "3"}), linear("b", {"4"})}));
  const auto report = run(exports_.path() / "export", true);
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_TRUE(report->dry_run);
  EXPECT_EQ(report->conversations, 2u);
  EXPECT_EQ(report->messages, 4u);
  expect_nothing_written();
}

TEST_F(ChatgptImport, RefusalsBeforeAnyWrite) {
  // In a folder export the shards must lie at the top; this one is a level too deep and is not
  // found.
  exports_.write("sub-only/sub/conversations-000.json", shard({linear("a", {"1"})}));
  exports_.write("empty/readme.txt", "x");
  exports_.write("export.tar", "x");
  // The first shard is good and the second breaks off in the middle. The whole export is parsed
  // before the first write, so the good one must not be stored either.
  exports_.write("bad/conversations-000.json", shard({linear("a", {"1"})}));
  exports_.write("bad/conversations-001.json", "[{\"mapping\": ");
  const fs::path empty_zip = exports_.path() / "empty.zip";
  // A readable archive without any shard gets the same answer as a folder without one.
  orv::testing::write_zip(empty_zip, {{"memories.json", "[]"}});
  const fs::path missing = exports_.path() / "nope";

  const std::vector<std::pair<fs::path, std::string>> cases = {
      {exports_.path() / "sub-only", kNoShards},
      {exports_.path() / "empty", kNoShards},
      {empty_zip, kNoShards},
      {missing, "export path does not exist: " + missing.string()},
      {exports_.path() / "export.tar",
       "expected a .zip export or an extracted directory: " + fs::canonical(exports_.path() / "export.tar").string()},
      {exports_.path() / "bad", "parse a conversations shard"},
  };
  for (const auto& [path, message] : cases) {
    const auto report = run(path);
    // Stops at the first unexpected success, since error() below needs a failed result.
    ASSERT_FALSE(report) << path;
    EXPECT_EQ(report.error().message(), message) << path;
  }
  expect_nothing_written();
}

TEST_F(ChatgptImport, SizeLimitsStopBeforeAnyWrite) {
  // The long text puts `big` over the 200 byte limit used below. `small` has to stay within it,
  // and linear's output leaves little room: a longer title or key there could make the first shard
  // fail in its place.
  const std::string big = shard({linear("big", {std::string(300, 'x')})});
  const std::string small = shard({linear("s", {"s"})});
  exports_.write("folder/conversations-000.json", small);
  exports_.write("folder/conversations-001.json", big);
  const fs::path zip = exports_.path() / "export.zip";
  orv::testing::write_zip(zip, {{"a/conversations-000.json", small}, {"a/conversations-001.json", big}});
  const fs::path bomb = exports_.path() / "bomb.zip";
  // Adds a second shard that unpacks past the total limit of 1048576 bytes set below.
  orv::testing::write_zip(bomb, {{"conversations-000.json", small}}, "conversations-001.json", 4);
  const fs::path many = exports_.path() / "many.zip";
  // One shard and three other files: the entry limit counts all four, not just the shards.
  orv::testing::write_zip(many, {{"conversations-000.json", small}, {"a.txt", ""}, {"b.txt", ""}, {"c.txt", ""}});

  // The folder error shows the file name, while the ZIP error shows the entry's full name with its
  // folder.
  env_.set("ORV_IMPORT_MAX_FILE_BYTES", "200");
  EXPECT_EQ(run(exports_.path() / "folder").error().message(),
            "conversations-001.json is over the 200 byte import limit (raise ORV_IMPORT_MAX_FILE_BYTES)");
  EXPECT_EQ(run(zip).error().message(),
            "a/conversations-001.json is over the 200 byte import limit (raise ORV_IMPORT_MAX_FILE_BYTES)");

  // A file exactly at the limit is read.
  env_.set("ORV_IMPORT_MAX_FILE_BYTES", std::to_string(big.size()).c_str());
  // A dry run, because the last check of this test expects both databases to be untouched.
  EXPECT_TRUE(run(zip, true)) << "at the limit";

  // The file limit is lifted so that the total alone can stop the next runs.
  env_.set("ORV_IMPORT_MAX_FILE_BYTES", nullptr);
  env_.set("ORV_IMPORT_MAX_TOTAL_BYTES", "1048576");
  EXPECT_EQ(run(bomb).error().message(),
            fs::canonical(bomb).string() + ": more than 1048576 bytes unpacked (raise ORV_IMPORT_MAX_TOTAL_BYTES)");
  // One byte less than both shards together: each fits by itself, and reading the second one
  // crosses the total.
  env_.set("ORV_IMPORT_MAX_TOTAL_BYTES", std::to_string(small.size() + big.size() - 1).c_str());
  EXPECT_EQ(run(exports_.path() / "folder").error().message(),
            fs::canonical(exports_.path() / "folder").string() + ": more than " +
                std::to_string(small.size() + big.size() - 1) + " bytes unpacked (raise ORV_IMPORT_MAX_TOTAL_BYTES)");
  env_.set("ORV_IMPORT_MAX_TOTAL_BYTES", nullptr);

  // The archive holds 4 entries, so 3 refuses it and 4, exactly at the limit, lets it through.
  env_.set("ORV_IMPORT_MAX_ENTRIES", "3");
  EXPECT_EQ(run(many).error().message(),
            fs::canonical(many).string() + " holds more than 3 entries (raise ORV_IMPORT_MAX_ENTRIES)");
  env_.set("ORV_IMPORT_MAX_ENTRIES", "4");
  EXPECT_TRUE(run(many, true)) << "at the entry limit";

  // Covers all the runs above at once, the refused ones and the dry ones.
  expect_nothing_written();
}

TEST_F(ChatgptImport, GatewayRefusalLeavesTheJobRunning) {
  // Without the trigger the store refuses the import. That happens after the job was started,
  // unlike the refusals while reading, so a job row remains.
  orv::testing::gateway_exec(gateway_, "DROP TRIGGER gateway_messages_fts_ad");
  exports_.write("export/conversations.json", shard({linear("a", {"1"})}));
  const auto report = run(exports_.path() / "export");
  ASSERT_FALSE(report);
  // Looks for the trigger's name alone, which leaves the store free to word the rest of its
  // message.
  EXPECT_NE(report.error().message().find("gateway_messages_fts_ad"), std::string::npos) << report.error().chain();
  // The failed hand-over returned before the job could be finished, so its status still says
  // "running".
  EXPECT_EQ(texts(*db_, "SELECT status FROM import_jobs"), std::vector<std::string>{"running"});
  EXPECT_TRUE(orv::testing::gateway_conversations(gateway_).empty());
}

}  // namespace
}  // namespace orv::memory::import
