// The document tools over a real memory.db beside a core database: how the
// arguments read, which documents a vault shows (the others read as unknown
// ids), the answers' texts, and the failures before and after the library.
#include "mcp_server/doc_tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mcp_server/context.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;
using orv::testing::exec;

TEST(DocReadArguments, IdFormsAndLimits) {
  const struct {
    json id;
    std::optional<std::int64_t> read;  // none: refused
  } ids[] = {
      {42, 42},
      {"42", 42},
      {" 42\t", 42},
      {"+42", 42},
      {-1, -1},
      {" -7 ", -7},
      {INT64_MAX, INT64_MAX},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {json(std::uint64_t{9223372036854775808u}), std::nullopt},
      {"9223372036854775808", std::nullopt},
      {42.5, std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"abc", std::nullopt},
      {"4 2", std::nullopt},
      {"42x", std::nullopt},
      {"+-1", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {json::object(), std::nullopt},
      {json::array({1}), std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : ids) {
    auto read = read_doc_read_arguments({{"id", c.id}});
    if (c.read) {
      ASSERT_TRUE(read) << c.id.dump() << ": " << read.error().message();
      EXPECT_EQ(read->id, *c.read) << c.id.dump();
    } else {
      ASSERT_FALSE(read) << c.id.dump() << " read as " << read->id;
      EXPECT_EQ(read.error().message(), "'id' must be a document id from qc_doc_list") << c.id.dump();
    }
  }
  for (const json& none : {json::object(), json::array({42}), json("42"), json{{"ID", 42}}}) {
    auto read = read_doc_read_arguments(none);
    ASSERT_FALSE(read) << none.dump();
    EXPECT_EQ(read.error().message(), "'id' is required");
  }

  const struct {
    json max_chars;  // null: absent
    std::size_t used;
  } limits[] = {{nullptr, 6000}, {10, 500},    {0, 500},        {499, 500},  {500, 500},
                {501, 501},      {40000, 40000}, {40001, 40000}, {100000, 40000},
                {-5, 6000},      {"700", 6000}, {700.5, 6000}};
  for (const auto& c : limits) {
    json arguments = {{"id", 1}};
    if (!c.max_chars.is_null()) arguments["max_chars"] = c.max_chars;
    EXPECT_EQ(read_doc_read_arguments(arguments)->max_chars, c.used) << c.max_chars.dump();
  }

  const struct {
    json section;
    std::optional<std::string> used;
  } sections[] = {{" Termination ", "Termination"}, {"", std::nullopt}, {" \n", std::nullopt},
                  {3, std::nullopt}, {nullptr, std::nullopt}};
  for (const auto& c : sections)
    EXPECT_EQ(read_doc_read_arguments({{"id", 1}, {"section", c.section}})->section, c.used)
        << c.section.dump();
}

TEST(DocListArguments, QueryAndTopK) {
  const struct {
    json arguments;
    DocListArguments read;
  } cases[] = {
      {json::object(), {std::nullopt, 5}},
      {json::array({"lease"}), {std::nullopt, 5}},
      {{{"query", " lease "}, {"top_k", 3}}, {"lease", 3}},
      {{{"query", "  "}, {"top_k", 0}}, {std::nullopt, 1}},
      {{{"query", 7}, {"top_k", 100}}, {std::nullopt, 20}},
      {{{"top_k", 20}}, {std::nullopt, 20}},
      {{{"top_k", 21}}, {std::nullopt, 20}},
      {{{"top_k", "3"}}, {std::nullopt, 5}},
      {{{"top_k", -2}}, {std::nullopt, 5}},
      {{{"top_k", 2.5}}, {std::nullopt, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_doc_list_arguments(c.arguments), c.read) << c.arguments.dump();
}

// Documents in two vaults: "work" holds the chunks of scope doc:work,
// "home" those of doc:home. Lease (1) and Plan (4) are work's, Diary (2)
// and Recipes (3) home's; Loose (5) has only its card, which no vault
// holds. The cards of the documents outside "work" are stored first, so
// an unscored listing meets them before work's.
class DocTools : public testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    context_.db = db_;
    context_.vault = "work";
    auto memory = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(memory) << memory.error().chain();
    memory_ = *memory;
  }
  void fill() {
    exec(*memory_,
         "INSERT INTO memory_vaults (name, rules_json) VALUES "
         "('work', '{\"scopes\":[\"doc:work\"]}'), ('home', '{\"scopes\":[\"doc:home\"]}');"
         "INSERT INTO memory_sources (id, source_key, kind, display_name, chunk_count) VALUES "
         "(1, 'scan:/w/lease.md', 'md', 'Lease', 2), (2, 'scan:/h/diary.md', 'md', 'Diary', 1),"
         "(3, 'scan:/h/recipes.md', 'pdf', 'Recipes', 1), (4, 'scan:/w/plan.md', 'md', 'Plan', 1),"
         "(5, 'scan:/n/loose.md', 'md', 'Loose', 0);"
         "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope) VALUES "
         "('card:2', 'scan:/h/diary.md', 0, 0, 'Card of the diary', 'h', 'm', 'doc:card'),"
         "('card:3', 'scan:/h/recipes.md', 0, 0, 'Card of the recipes', 'h', 'm', 'doc:card'),"
         "('card:5', 'scan:/n/loose.md', 0, 0, 'Card of loose notes', 'h', 'm', 'doc:card'),"
         "('card:1', 'scan:/w/lease.md', 0, 0, 'Card of the lease', 'h', 'm', 'doc:card'),"
         "('card:4', 'scan:/w/plan.md', 0, 0, 'Card of the plan', 'h', 'm', 'doc:card'),"
         "('l1', 'scan:/w/lease.md', 1, 1, '1. Parties', 'h', 'm', 'doc:work'),"
         "('l2', 'scan:/w/lease.md', 2, 2, '4. Termination', 'h', 'm', 'doc:work'),"
         "('d1', 'scan:/h/diary.md', 1, 1, 'Dear diary', 'h', 'm', 'doc:home'),"
         "('r1', 'scan:/h/recipes.md', 1, 1, 'Soup', 'h', 'm', 'doc:home'),"
         "('p1', 'scan:/w/plan.md', 1, 1, 'Q3 plan', 'h', 'm', 'doc:work')");
  }
  Result<std::string> run(Result<json> (*tool)(const json&, const ServerContext&),
                          const json& arguments) {
    auto result = tool(arguments, context_);
    if (!result) return fail(std::move(result).error());
    EXPECT_EQ(result->size(), 1u) << result->dump();
    EXPECT_EQ(result->at("content").size(), 1u) << result->dump();
    EXPECT_EQ(result->at("content")[0].at("type"), "text");
    return result->at("content")[0].at("text").get<std::string>();
  }
  std::string list(const json& arguments = json::object()) {
    auto text = run(&tool_doc_list, arguments);
    return text ? *text : "error: " + text.error().chain();
  }
  std::string read(const json& arguments) {
    auto text = run(&tool_doc_read, arguments);
    return text ? *text : "error: " + text.error().chain();
  }
  testing::EnvGuard env_;
  ServerContext context_;
  db::DatabasePtr memory_;
};

TEST_F(DocTools, ListsOnlyTheCallersVault) {
  EXPECT_EQ(list(), "(no documents in the library yet)");
  fill();
  EXPECT_EQ(list(),
            "\u2500\u2500 id: 1 \u00b7 Lease (md, 2 chunks)\nCard of the lease\n\n"
            "\u2500\u2500 id: 4 \u00b7 Plan (md, 1 chunks)\nCard of the plan");
  // Three documents outside the vault come first in the listing; the one
  // asked for is still the vault's.
  EXPECT_EQ(list({{"top_k", 1}}), "\u2500\u2500 id: 1 \u00b7 Lease (md, 2 chunks)\nCard of the lease");

  context_.vault = "home";
  const std::string home = list();
  EXPECT_NE(home.find("id: 2 \u00b7 Diary"), std::string::npos) << home;
  EXPECT_NE(home.find("id: 3 \u00b7 Recipes (pdf, 1 chunks)"), std::string::npos) << home;
  EXPECT_EQ(home.find("Lease"), std::string::npos) << home;
  EXPECT_EQ(home.find("Loose"), std::string::npos) << home;

  context_.vault = "nowhere";
  EXPECT_EQ(list(), "(no documents in the library yet)");
}

TEST_F(DocTools, ReadsOnlyTheCallersVault) {
  fill();
  EXPECT_EQ(read({{"id", 1}}), "# Lease\n\n1. Parties\n\n4. Termination\n\n");
  EXPECT_EQ(read({{"id", " +1 "}, {"section", " termination "}}), "# Lease\n\n4. Termination\n\n");
  EXPECT_EQ(read({{"id", "1"}, {"section", "  "}}), "# Lease\n\n1. Parties\n\n4. Termination\n\n");
  // Another vault's document, a card-only one and a missing id answer alike.
  const std::string unknown = read({{"id", 999}});
  EXPECT_EQ(unknown, "error: Query returned no rows");
  for (const json& id : {json(2), json("3"), json(5), json(-1)}) EXPECT_EQ(read({{"id", id}}), unknown) << id;

  context_.vault = "home";
  EXPECT_EQ(read({{"id", 2}}), "# Diary\n\nDear diary\n\n");
  EXPECT_EQ(read({{"id", 1}}), unknown);
}

TEST_F(DocTools, FailuresBeforeAndAfterTheLibrary) {
  // The argument checks come first, so a bad id never looks for the file.
  memory_.reset();
  std::filesystem::remove(dir_.path() / "memory.db");
  testing::TempDir elsewhere;
  env_.set("ORV_PROJECT_PATH", elsewhere.path().c_str());
  EXPECT_EQ(read({{"id", "abc"}}), "error: 'id' must be a document id from qc_doc_list");
  EXPECT_EQ(read(json::object()), "error: 'id' is required");
  const std::string no_store = "error: memory is unavailable \u2014 no memory store on this install";
  EXPECT_EQ(read({{"id", 1}}), no_store);
  EXPECT_EQ(list(), no_store);

  // A memory.db that is not a database fails the library work with its error.
  dir_.write("memory.db", "not a database at all, but long enough to be a file");
  EXPECT_NE(list().find("file is not a database"), std::string::npos) << list();
  EXPECT_NE(read({{"id", 1}}).find("file is not a database"), std::string::npos);
}

}  // namespace
}  // namespace orv::mcp_server
