#include "capture_ide/codex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/gateway_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::capture_ide {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* kUuid = "0196a3c1-7d2e-7f00-8a1b-1234567890ab";

// A home folder with Codex sessions and a project folder holding the core
// database and the gateway's.
struct CodexCapture {
  TempDir home;
  TempDir project;
  testing::ScopedEnv env{"HOME", home.path().c_str()};
  CapturePaths paths{testing::gateway_db_under(project.path()), project.path() / "orv-core.db",
                     project.path()};

  explicit CodexCapture(bool with_gateway = true, bool with_metadata = true) {
    if (with_gateway) testing::create_gateway_db(paths.gateway_db);
    auto conn =
        sqlite::Connection::open(paths.core_db.string(), sqlite::kReadWrite | sqlite::kCreate);
    EXPECT_TRUE(conn &&
                conn->execute_batch(
                    with_metadata
                        ? "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)"
                        : "CREATE TABLE other (x)"));
  }

  fs::path session_file(std::string_view name) const {
    return home.path() / ".codex" / "sessions" / "2025" / "05" / "07" / name;
  }
  void append(const fs::path& file, std::string_view text) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::app | std::ios::binary) << text;
  }
  std::optional<std::string> mark(const fs::path& file) const {
    return capture_cursor_get(paths.core_db, "capture_ide:codex:" + store_id(file) + ":bytes");
  }

  // One pass; the diagnostics it printed go to `log`.
  Result<CaptureStats> pass(std::uint64_t max_turns = 300) {
    CaptureStats stats;
    CaptureWrites writes(paths, stats);
    ::testing::internal::CaptureStderr();
    auto done = writes.finish(capture_codex(writes, max_turns, stats));
    log = ::testing::internal::GetCapturedStderr();
    if (!done) return fail(done.error());
    return stats;
  }
  std::vector<std::string> contents() const {
    std::vector<std::string> out;
    for (const auto& m : testing::gateway_messages(paths.gateway_db))
      out.push_back(m.role + ": " + m.content);
    return out;
  }
  std::string log;
};

std::string message(std::string_view role, std::string_view text,
                    std::string_view ts = "2025-05-07T17:24:30.000Z") {
  nlohmann::json line = {{"timestamp", ts},
                         {"type", "response_item"},
                         {"payload",
                          {{"type", "message"},
                           {"role", role},
                           {"content", {{{"type", "input_text"}, {"text", text}}}}}}};
  return line.dump() + "\n";
}

TEST(CodexSessionId, TrailingUuidOrWholeStem) {
  struct Case {
    std::string name;
    std::string id;
  };
  const Case cases[] = {
      {std::string("rollout-2025-01-01T00-00-00-") + kUuid + ".jsonl", kUuid},
      {std::string(kUuid) + ".jsonl", kUuid},
      {"0196A3C1-7D2E-7F00-8A1B-1234567890AB.jsonl", "0196A3C1-7D2E-7F00-8A1B-1234567890AB"},
      {"x0196a3c1-7d2e-7f00-8a1b-1234567890a.jsonl",
       "x0196a3c1-7d2e-7f00-8a1b-1234567890a"},  // 36 bytes, no "-" 9th
      {"rollout-0196a3c1-7d2e-7f00-8a1b-1234567890ag.jsonl",
       "rollout-0196a3c1-7d2e-7f00-8a1b-1234567890ag"},
      {"rollout-0196a3c1_7d2e-7f00-8a1b-1234567890ab.jsonl",
       "rollout-0196a3c1_7d2e-7f00-8a1b-1234567890ab"},
      {"short.jsonl", "short"},
      {"s.tar.jsonl", "s.tar"},
      {"bad\xff.jsonl", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(codex_session_id(c.name), c.id) << c.name;
}

TEST(CodexLine, WhatCountsAsATurn) {
  auto with_texts = [](std::string_view role, std::vector<std::string> texts) {
    nlohmann::json content = nlohmann::json::array();
    for (auto& t : texts) content.push_back({{"type", "input_text"}, {"text", t}});
    return nlohmann::json{{"payload", {{"type", "message"}, {"role", role}, {"content", content}}}}
        .dump();
  };
  struct Case {
    std::string line;
    std::optional<CapturedTurn> turn;
  };
  const Case cases[] = {
      {message("user", "  a real question  ", "T1"), CapturedTurn{"user", "a real question", "T1"}},
      {with_texts("user", {"  <environment_context>cwd</environment_context>"}), std::nullopt},
      {with_texts("user", {"<turn_aborted>", "# AGENTS.md instructions for x"}), std::nullopt},
      {with_texts("user", {"<environment_context>x</environment_context>", "fix the build"}),
       CapturedTurn{"user", "<environment_context>x</environment_context>\nfix the build",
                    std::nullopt}},
      {with_texts("assistant", {"<environment_context> echoed by the model"}),
       CapturedTurn{"assistant", "<environment_context> echoed by the model", std::nullopt}},
      {R"({"payload":{"type":"message","role":"user","content":[{"type":"input_image","image_url":"x"}]}})",
       std::nullopt},
      {R"({"payload":{"type":"message","role":"system","content":[{"text":"system prompt here"}]}})",
       std::nullopt},
      {R"({"payload":{"type":"reasoning","role":"assistant","content":[{"text":"thinking about it"}]}})",
       std::nullopt},
      {R"({"payload":{"type":"message","role":"user","content":"not an array here"}})",
       std::nullopt},
      {message("user", "a real question") + " trailing", std::nullopt},
      {message("user", "1234567"), std::nullopt},
      {message("user", "<command-name>x</command-name>"), std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(codex_line_turn(c.line), c.turn) << c.line;
}

TEST(CodexCapture, CapturesCompleteLinesOnceAndWaitsForTheRest) {
  CodexCapture f;
  const fs::path file =
      f.session_file(std::string("rollout-2025-05-07T17-24-21-") + kUuid + ".jsonl");
  const std::string head = R"({"type":"session_meta","payload":{"id":"x"},"cwd":"/nowhere"})"
                           "\n" +
                           message("user", "<environment_context>cwd</environment_context>") +
                           message("user", "first question") +
                           message("assistant", "first answer", "2025-05-07T17:25:00.000Z");
  const std::string partial = message("user", "second question");
  f.append(file, head + partial.substr(0, 30));
  const std::string before = testing::read_file(file);

  auto s1 = f.pass();
  ASSERT_TRUE(s1) << s1.error().chain();
  EXPECT_EQ(*s1, (CaptureStats{1, 2, 1, 0}));
  EXPECT_EQ(f.log, std::string("[capture-ide] codex ") + kUuid + ": +2 turn(s)\n");
  auto convs = testing::gateway_conversations(f.paths.gateway_db);
  ASSERT_EQ(convs.size(), 1u);
  EXPECT_EQ(convs[0].id, std::string("ide:codex:") + kUuid);
  EXPECT_EQ(convs[0].title, "Codex · 0196a3c1");
  EXPECT_EQ(convs[0].source, "capture:ide:codex");
  auto msgs = testing::gateway_messages(f.paths.gateway_db);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].created_at, "2025-05-07T17:25:00.000Z");
  // The half-written line stays behind the watermark; the store is untouched.
  EXPECT_EQ(f.mark(file), std::to_string(head.size()));
  EXPECT_EQ(testing::read_file(file), before);

  auto s2 = f.pass();
  ASSERT_TRUE(s2);
  EXPECT_EQ(*s2, (CaptureStats{1, 0, 0, 1}));
  EXPECT_EQ(f.log, "");

  // Completed, the line still has no answer: it waits.
  f.append(file, partial.substr(30));
  auto s3 = f.pass();
  ASSERT_TRUE(s3);
  EXPECT_EQ(*s3, (CaptureStats{1, 0, 0, 1}));
  EXPECT_EQ(f.mark(file), std::to_string(head.size()));

  f.append(file, message("assistant", "second answer"));
  auto s4 = f.pass();
  ASSERT_TRUE(s4);
  EXPECT_EQ(*s4, (CaptureStats{1, 2, 1, 0}));
  EXPECT_EQ(f.contents(),
            (std::vector<std::string>{"user: first question", "assistant: first answer",
                                      "user: second question", "assistant: second answer"}));
  EXPECT_EQ(f.mark(file), std::to_string(fs::file_size(file)));
}

TEST(CodexCapture, TurnsBeyondTheCapWaitForTheNextPass) {
  CodexCapture f;
  const fs::path file = f.session_file("capped.jsonl");
  f.append(file, message("user", "question one") + message("assistant", "answer one") +
                     message("user", "question two") + message("assistant", "answer two") +
                     message("user", "question three"));
  auto s1 = f.pass(2);
  ASSERT_TRUE(s1) << s1.error().chain();
  EXPECT_EQ(s1->new_turns, 2u);
  auto s2 = f.pass(300);
  ASSERT_TRUE(s2);
  EXPECT_EQ(s2->new_turns, 3u);
  EXPECT_EQ(f.contents(), (std::vector<std::string>{"user: question one", "assistant: answer one",
                                                    "user: question two", "assistant: answer two",
                                                    "user: question three"}));
  EXPECT_EQ(testing::gateway_conversations(f.paths.gateway_db)[0].title, "Codex · capped");
}

TEST(CodexCapture, TwoFilesOfOneSessionShareTheConversationNotTheWatermark) {
  CodexCapture f;
  const fs::path a = f.session_file(std::string("rollout-2025-05-07T17-24-21-") + kUuid + ".jsonl");
  const fs::path b = f.home.path() / ".codex" / "sessions" / "2025" / "05" / "08" /
                     (std::string("rollout-2025-05-08T09-00-00-") + kUuid + ".jsonl");
  const std::string a_text = message("user", "question in a") + message("assistant", "answer in a");
  f.append(a, a_text);
  f.append(b, message("user", "question in b") + message("assistant", "answer in b, longer"));
  auto s = f.pass();
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(*s, (CaptureStats{2, 4, 2, 0}));
  EXPECT_EQ(testing::gateway_conversations(f.paths.gateway_db).size(), 1u);
  EXPECT_EQ(f.mark(a), std::to_string(a_text.size()));
  EXPECT_EQ(f.mark(b), std::to_string(fs::file_size(b)));
  EXPECT_NE(f.mark(a), f.mark(b));
}

TEST(CodexCapture, LinkCycleEndsTheWalkAndEachFileIsCapturedOnce) {
  CodexCapture f;
  const fs::path file = f.session_file("cycle.jsonl");
  f.append(file, message("user", "question one") + message("assistant", "answer one"));
  fs::create_directory_symlink(f.home.path() / ".codex" / "sessions", file.parent_path() / "up");
  auto s = f.pass();
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(*s, (CaptureStats{1, 2, 1, 0}));
}

TEST(CodexCapture, FailuresLeaveTheWatermarkForARetry) {
  {
    CodexCapture f(/*with_gateway=*/false);
    const fs::path file = f.session_file("s.jsonl");
    f.append(file, message("user", "question one") + message("assistant", "answer one"));
    auto s = f.pass();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "gateway.db not found at " + f.paths.gateway_db.string() +
                                       " — start the gateway once so its schema exists");
    EXPECT_EQ(f.mark(file), std::nullopt);
  }
  {
    // The watermark cannot be stored: the pass ends with that error.
    CodexCapture f(/*with_gateway=*/true, /*with_metadata=*/false);
    f.append(f.session_file("s.jsonl"),
             message("user", "question one") + message("assistant", "answer one"));
    auto s = f.pass();
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().chain().find("no such table: metadata"), std::string::npos)
        << s.error().chain();
  }
  {
    // Not UTF-8: counted, passed over, not marked.
    CodexCapture f;
    const fs::path file = f.session_file("bin.jsonl");
    f.append(file,
             message("user", "question one") + "\xff\xfe\n" + message("assistant", "answer one"));
    auto s = f.pass();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (CaptureStats{1, 0, 0, 0}));
    EXPECT_EQ(f.mark(file), std::nullopt);
  }
}

}  // namespace
}  // namespace orv::capture_ide
