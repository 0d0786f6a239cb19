// The daemon's "page_fill_plan" command on the real binary: a memory.db
// holding an earlier answer on the page and an identity memory, the LLM
// played by the loopback stand-in, the form asked over the socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "db/database.h"
#include "memory/page_id.h"
#include "support/daemon_harness.h"
#include "support/llm_standin.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::TempDir;

TEST(DaemonFillPlan, AnswersThePlanWithItsKeysSorted) {
  TempDir root;
  const std::string url = "https://www.example.com/signup?utm_source=mail";
  const std::string page_key = memory::page_id::page_id_for_url(url)->page_key;
  {
    auto db = db::Database::new_memory((root.path() / "memory.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    testing::exec(**db,
                  "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, "
                  "source_url, source_host) VALUES "
                  "('MEMORY.md:4:0a0a0a0a', 'MEMORY.md', 4, 4, "
                  "'- [PREF] Form answer on signup \u2014 Team size: 12', 'h1', 'm', '" +
                      page_key + "', 'example.com'), "
                      "('MEMORY.md:7:0b0b0b0b', 'MEMORY.md', 7, 7, 'My name is Jane Doe.', 'h2', "
                      "'m', NULL, NULL)");
  }
  testing::LlmStandin standin;
  standin.queue(testing::anthropic_text(
      R"(Sure: [{"id":"bio","value":"Jane runs a team of twelve.","confidence":0.6,"memory":"M1"}])"));
  DaemonProcess daemon(root.path(), {"daemon", "start"},
                       {{"ORT_DYLIB_PATH", std::nullopt},
                        {"ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic"},
                        {"ORV_ANTHROPIC_BASE_URL", standin.base_url()},
                        {"ANTHROPIC_API_KEY", "sk-ant-test-0123456789"},
                        {"GROQ_API_KEY", std::nullopt},
                        {"GEMINI_API_KEY", std::nullopt},
                        {"GOOGLE_API_KEY", std::nullopt},
                        {"OPENAI_API_KEY", std::nullopt}});
  const std::filesystem::path socket = root.path() / ".orv/daemon.sock";
  ASSERT_TRUE(daemon.wait_answering(socket)) << daemon.stderr_text();
  auto ask = [&](const json& payload) {
    auto r = testing::exchange_raw(
        socket, json{{"cmd", "page_fill_plan"}, {"payload", payload}}.dump() + "\n", 30s);
    return r ? *r : std::string("<no reply>");
  };

  const json form = {
      {"url", url},
      {"title", "Sign up"},
      {"fields",
       {{{"id", "size"}, {"label", "Team size"}},
        {{"id", "name"}, {"label", "Full name"}},
        {{"id", "pw"}, {"label", "Team size"}, {"type", "password"}},
        {{"id", "bio"}, {"label", "About you"}, {"multiline", true}}}}};
  EXPECT_EQ(ask(form),
            R"({"data":{"asked_llm":1,"host":"example.com","ok":true,"page_key":")" + page_key +
                R"(","proposals":[)"
                R"({"confidence":0.95,"id":"size","kind":"page","source_id":"MEMORY.md:4:0a0a0a0a","value":"12"},)"
                R"({"confidence":0.9,"id":"name","kind":"memory","source":"My name is Jane Doe.","source_id":"MEMORY.md:7:0b0b0b0b","value":"Jane Doe"},)"
                R"({"confidence":0.6,"id":"bio","kind":"draft","source":"My name is Jane Doe.","source_id":"MEMORY.md:7:0b0b0b0b","value":"Jane runs a team of twelve."}]},"ok":true})"
                "\n")
      << daemon.stderr_text();
  EXPECT_EQ(standin.requests().size(), 1u);

  EXPECT_EQ(ask({{"url", "file:///tmp/form.html"}, {"fields", form["fields"]}}),
            R"({"data":{"asked_llm":0,"host":"","llm_note":"not an http(s) page","ok":false,)"
            R"("page_key":"","proposals":[]},"ok":true})"
            "\n");
  EXPECT_EQ(ask({{"fields", json::array()}}),
            R"({"error":"bad fill request: missing field `url`","ok":false})"
            "\n");
}

}  // namespace
}  // namespace orv
