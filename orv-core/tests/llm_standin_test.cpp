// The loopback LLM stand-in: what the provider tests rely on it for.
#include "support/llm_standin.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <nlohmann/json.hpp>

#include "process/spawn.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

using nlohmann::json;

httplib::Client client(const LlmStandin& standin) {
  httplib::Client c("127.0.0.1", standin.port());
  c.set_read_timeout(10);
  return c;
}

TEST(LlmStandin, AnswersEachProtocolByDefault) {
  LlmStandin standin;
  auto c = client(standin);
  struct Case {
    const char* method;
    const char* path;
    const char* pointer;  // where the answer's text sits
  };
  const Case cases[] = {
      {"POST", "/v1/messages", "/content/0/text"},
      {"POST", "/v1/chat/completions", "/choices/0/message/content"},
      {"POST", "/openai/v1/chat/completions", "/choices/0/message/content"},
      {"POST", "/v1beta/openai/chat/completions", "/choices/0/message/content"},
      {"POST", "/inference/v1/chat/completions", "/choices/0/message/content"},
      {"POST", "/api/v1/chat/completions", "/choices/0/message/content"},
      {"POST", "/custom/path/chat/completions", "/choices/0/message/content"},
      {"POST", "/api/generate", "/response"},
      {"GET", "/v1/models/claude-haiku-4-5", "/id"},
  };
  for (const Case& k : cases) {
    auto res = std::string(k.method) == "GET"
                   ? c.Get(k.path)
                   : c.Post(k.path, R"({"model":"m"})", "application/json");
    ASSERT_TRUE(res) << k.path;
    EXPECT_EQ(res->status, 200) << k.path;
    const json body = json::parse(res->body);
    const std::string want = std::string(k.method) == "GET" ? "claude-haiku-4-5" : "standin reply";
    EXPECT_EQ(body.at(json::json_pointer(k.pointer)), want) << k.path;
  }
  auto unknown = c.Post("/v2/elsewhere", "{}", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST(LlmStandin, QueuedRepliesGoInOrderToTheirPathAndRequestsAreRecorded) {
  LlmStandin standin;
  standin.queue(status_reply(401, "bad key", "/v1/messages"));
  standin.queue(ollama_text("first"));
  standin.queue(ollama_text("second"));
  auto c = client(standin);

  auto generate = c.Post("/api/generate", httplib::Headers{{"X-Api-Key", "k-1"}},
                         R"({"prompt":"p"})", "application/json");
  ASSERT_TRUE(generate);
  EXPECT_EQ(json::parse(generate->body)["response"], "first");
  auto messages = c.Post("/v1/messages", "{}", "application/json");
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->status, 401);
  EXPECT_EQ(messages->body, "bad key");
  EXPECT_EQ(json::parse(c.Post("/api/generate", "{}", "application/json")->body)["response"],
            "second");
  // The queue is spent: back to the default answer.
  EXPECT_EQ(json::parse(c.Post("/api/generate", "{}", "application/json")->body)["response"],
            "standin reply");

  const auto seen = standin.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/generate");
  EXPECT_EQ(seen[0].header("x-api-key"), "k-1");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"prompt":"p"})");
  EXPECT_EQ(seen[1].path, "/v1/messages");
  EXPECT_FALSE(seen[1].has_header("x-api-key"));

  standin.reset();
  EXPECT_TRUE(standin.requests().empty());
}

TEST(LlmStandin, Misbehaves) {
  LlmStandin standin;
  auto c = client(standin);

  StandinReply cut = anthropic_text("a long enough answer to be cut in the middle");
  cut.cut = true;
  standin.queue(cut);
  auto cut_res = c.Post("/v1/messages", "{}", "application/json");
  EXPECT_FALSE(cut_res && cut_res->status == 200 && json::accept(cut_res->body));

  standin.queue(malformed_json());
  auto bad = c.Post("/v1/chat/completions", "{}", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(json::accept(bad->body));

  StandinReply slow = chat_text("late");
  slow.delay_ms = 600;
  standin.queue(slow);
  const auto start = std::chrono::steady_clock::now();
  auto late = c.Post("/v1/chat/completions", "{}", "application/json");
  ASSERT_TRUE(late);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));

  // A held request is recorded at once and answered only when released.
  standin.queue(never_answers("/api/generate"));
  auto held = std::async(std::launch::async, [&] {
    httplib::Client other("127.0.0.1", standin.port());
    other.set_read_timeout(20);
    auto res = other.Post("/api/generate", "{}", "application/json");
    return res ? res->status : -1;
  });
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_EQ(standin.requests().back().path, "/api/generate");
  standin.release();
  EXPECT_EQ(held.get(), 504);
}

// By hand: a port and a file of replies on the command line.
TEST(LlmStandin, RunsByHandWithAPortAndAReplyFile) {
  TempDir dir;
  const auto replies = dir.write("replies.json", R"([
    {"path": "/api/generate", "json": {"response": "from the file"}},
    {"status": 503, "body": "busy"}
  ])");
  const int port = free_loopback_port();
  ASSERT_GT(port, 0);
  process::SpawnOptions options;
  options.argv = {llm_standin_program(), "--port", std::to_string(port), "--replies",
                  replies.string()};
  options.out = process::Stdio::pipe;
  auto child = process::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  std::string line;
  char c = 0;
  while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  EXPECT_EQ(line, "listening on http://127.0.0.1:" + std::to_string(port));

  httplib::Client h("127.0.0.1", port);
  auto first = h.Post("/v1/messages", "{}", "application/json");
  auto second = h.Post("/api/generate", "{}", "application/json");
  (void)child->kill(SIGKILL);
  (void)child->wait();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(first->body, "busy");
  EXPECT_EQ(json::parse(second->body)["response"], "from the file");
}

}  // namespace
}  // namespace orv::testing
