// `orv-core board ask` through the built binary: the text and JSON forms,
// the board option, questions full of search operators, and a failing
// read or a missing board.db as the command's error.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/board_project.h"

namespace orv::testing {
namespace {

using Strings = std::vector<std::string>;

// The output with the one varying number, the duration, written "Nms".
std::string without_duration(const std::string& out) {
  return std::regex_replace(out, std::regex(" \u00b7 [0-9]+ms \u2500"), " \u00b7 Nms \u2500");
}

class BoardAskCli : public ::testing::Test {
 protected:
  void SetUp() override {
    project_.exec(
        "INSERT INTO boards (id, display_name) VALUES ('b2', 'Second');"
        "INSERT INTO tasks (id, title, body, status, priority, board_id) VALUES "
        "('t_a', 'Fix login', 'session expires early', 'blocked', 90, 'default'),"
        "('t_b', 'Write docs', '', 'blocked', 70, 'default'),"
        "('t_c', 'Ship ICP funding form', 'grant paperwork', 'blocked', 50, 'default'),"
        "('t_d', 'Other board work', '', 'ready', 50, 'b2');");
  }

  BoardProject project_;
};

TEST_F(BoardAskCli, TextFormPrintsHeaderAnswerAndCitedIds) {
  RunResult r = project_.board({"ask", "What's BLOCKED?"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(without_duration(r.out),
            "Q: What's BLOCKED?\n"
            "\u2500 intent: blocked \u00b7 confidence: 0.95 \u00b7 Nms \u2500\n"
            "\n"
            "3 blocked tasks. Top by priority:\n"
            "  \u2022 t_a \u2014 Fix login\n"
            "  \u2022 t_b \u2014 Write docs\n"
            "  \u2022 t_c \u2014 Ship ICP funding form\n"
            "Unblock with `./do board unblock <id>`.\n"
            "\n"
            "cited: t_a, t_b, t_c\n");
  EXPECT_EQ(r.err, "");

  // Without cited ids the output ends with the answer.
  r = project_.board({"ask", "how many are there", "--board", "b2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(without_duration(r.out),
            "Q: how many are there\n"
            "\u2500 intent: counts \u00b7 confidence: 0.95 \u00b7 Nms \u2500\n"
            "\n"
            "1 total task(s) on board 'b2':\n"
            "  \u2022 ready    1\n");
}

TEST_F(BoardAskCli, JsonFormIsTheAnswerRecordInDeclaredOrder) {
  RunResult r = project_.board({"ask", "  anything about ICP funding?", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
  EXPECT_FALSE(r.out.ends_with("\n\n"));
  const auto doc = nlohmann::ordered_json::parse(r.out);
  Strings keys;
  for (const auto& item : doc.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (Strings{"question", "intent", "answer", "cited_task_ids", "matches",
                           "confidence", "cost_usd", "duration_ms"}));
  EXPECT_EQ(doc["question"], "  anything about ICP funding?");
  EXPECT_EQ(doc["intent"], "fts5_keyword");
  EXPECT_EQ(doc["answer"],
            "Top matches for 'icp funding':\n  \u2022 t_c [blocked] Ship ICP funding form");
  EXPECT_EQ(doc["cited_task_ids"], nlohmann::ordered_json::array({"t_c"}));
  ASSERT_EQ(doc["matches"].size(), 1u);
  const auto& match = doc["matches"][0];
  Strings match_keys;
  for (const auto& item : match.items()) match_keys.push_back(item.key());
  EXPECT_EQ(match_keys,
            (Strings{"task_id", "title", "status", "assignee", "priority", "score", "snippet"}));
  EXPECT_TRUE(match["assignee"].is_null());
  EXPECT_LT(match["score"].get<double>(), 0.0);
  EXPECT_TRUE(doc["duration_ms"].is_number_unsigned());
  // Two-space indentation; a zero real keeps its ".0".
  EXPECT_NE(r.out.find("\n  \"cost_usd\": 0.0,\n"), std::string::npos) << r.out;

  r = project_.board({"ask", "   ", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto empty = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(empty["question"], "   ");
  EXPECT_EQ(empty["intent"], "empty");
  EXPECT_EQ(empty["answer"], "I need a question to answer.");
  EXPECT_EQ(empty["matches"], nlohmann::ordered_json::array());
  EXPECT_NE(r.out.find("\"confidence\": 0.0,"), std::string::npos) << r.out;
}

TEST_F(BoardAskCli, SearchOperatorsInTheQuestionAreWords) {
  for (const char* q : {"login AND \"session", "NEAR(login) OR x*", "title:docs -", "(grant))"}) {
    RunResult r = project_.board({"ask", q, "--json"});
    ASSERT_EQ(r.code, 0) << q << ": " << r.err;
    EXPECT_EQ(nlohmann::ordered_json::parse(r.out)["intent"], "fts5_keyword") << q;
  }
  RunResult r = project_.board({"ask", "title:docs -", "--json"});
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out)["cited_task_ids"],
            nlohmann::ordered_json::array({"t_b"}));
}

TEST_F(BoardAskCli, AFailedReadOrAMissingStoreIsTheError) {
  project_.exec("DROP TABLE task_runs;");
  RunResult r = project_.board({"ask", "what did we spend?"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_NE(r.err.find("task_runs"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("No tracked spend"), std::string::npos) << r.err;

  std::filesystem::remove(project_.board_path());
  r = project_.board({"ask", "what's blocked?"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: board.db not found at " + project_.board_path().string() +
                       "; run `./do board migrate --init` first\n");
  EXPECT_FALSE(std::filesystem::exists(project_.board_path()));
}

}  // namespace
}  // namespace orv::testing
