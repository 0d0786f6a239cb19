// The document tools through `orv-core mcp-server` over standard input and
// output, for clients served two different vaults of one library: each sees
// and reads its own vault's documents only, and another vault's document
// answers like an id that does not exist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

using nlohmann::json;

// A lease (id 1) in "work", a diary (id 2) in "home", each with its card.
void write_library(const std::filesystem::path& memory_db) {
  auto db = db::Database::new_memory(memory_db.string());
  ASSERT_TRUE(db) << db.error().chain();
  exec(**db,
       "INSERT INTO memory_vaults (name, rules_json) VALUES "
       "('work', '{\"scopes\":[\"doc:work\"]}'), ('home', '{\"scopes\":[\"doc:home\"]}');"
       "INSERT INTO memory_sources (id, source_key, kind, display_name, chunk_count) VALUES "
       "(1, 'scan:/w/lease.md', 'md', 'Lease', 1), (2, 'scan:/h/diary.md', 'md', 'Diary', 1);"
       "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope) VALUES "
       "('card:2', 'scan:/h/diary.md', 0, 0, 'Card of the diary', 'h', 'm', 'doc:card'),"
       "('card:1', 'scan:/w/lease.md', 0, 0, 'Card of the lease', 'h', 'm', 'doc:card'),"
       "('l1', 'scan:/w/lease.md', 1, 1, 'Rent is due monthly', 'h', 'm', 'doc:work'),"
       "('d1', 'scan:/h/diary.md', 1, 1, 'Dear diary', 'h', 'm', 'doc:home')");
}

// The text and isError flag of each answer of one session of `calls`.
std::vector<std::pair<std::string, bool>> session(const std::filesystem::path& project,
                                                  std::string_view vault,
                                                  const std::vector<std::pair<std::string, json>>& calls) {
  RunOptions options = in_project(project);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const json message = {{"jsonrpc", "2.0"},
                          {"id", i + 1},
                          {"method", "tools/call"},
                          {"params", {{"name", calls[i].first}, {"arguments", calls[i].second}}}};
    options.input += message.dump() + "\n";
  }
  const RunResult r = run_orv({"mcp-server", "--vault", std::string(vault)}, options);
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::pair<std::string, bool>> answers;
  std::size_t start = 0;
  for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const json result = json::parse(r.out.substr(start, end - start)).at("result");
    answers.emplace_back(result.at("content")[0].at("text").get<std::string>(),
                         result.value("isError", false));
  }
  EXPECT_EQ(answers.size(), calls.size()) << r.out << r.err;
  return answers;
}

TEST(McpDocTools, EachVaultSeesAndReadsItsOwnDocuments) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(write_library(dir.path() / "memory.db"));
  const std::vector<std::pair<std::string, json>> calls = {
      {"qc_doc_list", json::object()},
      {"qc_doc_read", {{"id", 1}}},
      {"qc_doc_read", {{"id", "2"}}},
      {"qc_doc_read", {{"id", 99}}},
      {"qc_doc_read", {{"id", "4 2"}}},
  };
  using Answers = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(session(dir.path(), "work", calls),
            (Answers{{"\u2500\u2500 id: 1 \u00b7 Lease (md, 1 chunks)\nCard of the lease", false},
                     {"# Lease\n\nRent is due monthly\n\n", false},
                     {"Query returned no rows", true},
                     {"Query returned no rows", true},
                     {"'id' must be a document id from qc_doc_list", true}}));
  EXPECT_EQ(session(dir.path(), "home", calls),
            (Answers{{"\u2500\u2500 id: 2 \u00b7 Diary (md, 1 chunks)\nCard of the diary", false},
                     {"Query returned no rows", true},
                     {"# Diary\n\nDear diary\n\n", false},
                     {"Query returned no rows", true},
                     {"'id' must be a document id from qc_doc_list", true}}));
  // A vault the library does not have shows nothing of it.
  EXPECT_EQ(session(dir.path(), "travel", {calls[0], calls[1]}),
            (Answers{{"(no documents in the library yet)", false}, {"Query returned no rows", true}}));
}

}  // namespace
}  // namespace orv::testing
