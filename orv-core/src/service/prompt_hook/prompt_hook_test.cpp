// The prompt hook's intake and query on a real memory.db in a temporary
// project: the turn id, the scope, the project boost and its switch, and
// the replies of hooks without a prompt.
#include "prompt_hook/prompt_hook.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "memory/embeddings.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/thread_post.h"
#include "support/tiny_models.h"
#include "support/vector_blob.h"

namespace orv::prompt_hook {
namespace {

using json = nlohmann::json;
using testing::hex_blob;
using testing::ScopedEnv;

// Runs handle_prompt_hook against a real memory database in a temporary project and checks the
// reply's JSON and the log lines on stderr. The fixture points the host and the environment at the
// temporary directory, and run() wraps a hook in a request and captures stderr around the call.
// The stores live as long as the fixture, so state left or seeded between two runs of one test is
// seen by the next run. The cases cover query building, the turn id's source, hooks without a
// prompt and the low-confidence replies.
class PromptHookTest : public testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function; the macro stops here too,
    // before db_ and dir_ are used.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    host_.root = dir_.path();
    host_.memory_db = db_;
    // Jobs go to threads, so the handler's timed waits are exercised as well.
    host_.post_blocking = testing::thread_post;
    // Set here and not in an initializer because the directory's path is taken after the base
    // SetUp has run.
    project_.emplace("ORV_PROJECT_PATH", dir_.path().c_str());
    home_.emplace("HOME", dir_.path().c_str());
  }

  // The hook travels as JSON text inside the payload, hence dump(). A turn_id of nullopt leaves
  // the key out, while "" sends an empty one. `err` is overwritten by each run, not appended to.
  json run(const json& hook, std::optional<std::string> turn_id = std::nullopt,
           std::string* err = nullptr) {
    json payload = {{"hook_json", hook.dump()}};
    if (turn_id) payload["turn_id"] = *turn_id;
    ::testing::internal::CaptureStderr();
    json reply = handle_prompt_hook(json{{"cmd", "prompt"}, {"payload", payload}}, host_);
    std::string text = ::testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return reply;
  }

  // Declared before host_, which is constructed from it.
  HookStores stores_;
  HookHost host_{stores_};
  std::optional<ScopedEnv> project_, home_;
};

// A prompt that the cleaning and expansion steps leave unchanged, so the expected queries can be
// built from it directly.
constexpr const char* kPrompt = "which genmaicha tea do I like";

TEST_F(PromptHookTest, ScopeAndProjectBoostReachTheQuery) {
  // A null query_ctx stands for the variable being unset, and a null active_scope for JSON null in
  // the reply. The root-only case expects two spaces, because the missing name still takes its
  // place in the format.
  struct Case {
    const char* name;
    json extra;
    const char* query_ctx;  // ORV_MEMORY_PROJECT_QUERY_CTX
    std::string query;
    json active_scope;
  } cases[] = {
      {"plain", json::object(), nullptr, kPrompt, nullptr},
      {"web is no scope", {{"scope", "web"}}, nullptr, kPrompt, nullptr},
      {"empty is no scope", {{"scope", ""}}, nullptr, kPrompt, nullptr},
      {"Web is a scope", {{"scope", "Web"}}, nullptr, kPrompt, "Web"},
      {"a root without a name",
       {{"project_root", "/srv/app"}},
       nullptr,
       std::string(kPrompt) + "  /srv/app",
       nullptr},
      {"name and root",
       {{"project_name", "app"}, {"project_root", "/srv/app"}},
       nullptr,
       std::string(kPrompt) + " app /srv/app",
       nullptr},
      {"switched off", {{"project_name", "app"}}, "0", kPrompt, nullptr},
      {"00 keeps it", {{"project_name", "app"}}, "00", std::string(kPrompt) + " app", nullptr},
      {"false keeps it",
       {{"project_name", "app"}},
       "false",
       std::string(kPrompt) + " app",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so one case's setting does not carry into the next.
    ScopedEnv ctx("ORV_MEMORY_PROJECT_QUERY_CTX", c.query_ctx);
    json hook = {{"prompt", kPrompt}};
    // Merges the case's fields into a hook that already has the prompt.
    hook.update(c.extra);
    json reply = run(hook);
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["data"]["memory_recall_debug"]["query"], c.query);
    EXPECT_EQ(reply["data"]["memory_recall_debug"]["active_scope"], c.active_scope);
    EXPECT_TRUE(reply["data"]["recall_degraded"].is_null());
  }
}

TEST_F(PromptHookTest, TheTurnIdComesFromThePayloadBeforeTheMarker) {
  const std::string marked = std::string("<orv_turn id=\"from-marker\"/>") + kPrompt;
  std::string err;
  // An empty payload id counts as none, so the marker supplies the id.
  run({{"prompt", marked}}, "", &err);
  EXPECT_NE(err.find("[hook-prompt] turn=from-marker\n"), std::string::npos) << err;
  run({{"prompt", marked}}, "from-payload", &err);
  EXPECT_NE(err.find("[hook-prompt] turn=from-payload\n"), std::string::npos) << err;
  // The losing id must not be logged at all, not merely come second.
  EXPECT_EQ(err.find("turn=from-marker"), std::string::npos) << err;
  // With neither source there is no turn line.
  run({{"prompt", kPrompt}}, std::nullopt, &err);
  EXPECT_EQ(err.find("[hook-prompt] turn="), std::string::npos) << err;
}

TEST_F(PromptHookTest, HooksWithoutAPromptStillAnswer) {
  // Shared by four inputs: an empty hook, a request without a payload, text that is not JSON, and
  // a hook_json of the wrong type. None of them may fail or change the shape of the reply.
  const json empty_reply = json::parse(
      R"({"data":{"additional_context":"","memory_recall_debug":{"active_scope":null,"query":"","results":[]},"recall_degraded":null},"ok":true})");
  EXPECT_EQ(run(json::object()), empty_reply);
  EXPECT_EQ(handle_prompt_hook(json{{"cmd", "prompt"}}, host_), empty_reply);
  EXPECT_EQ(handle_prompt_hook(json{{"cmd", "prompt"}, {"payload", {{"hook_json", "{not json"}}}},
                               host_),
            empty_reply);
  EXPECT_EQ(handle_prompt_hook(json{{"cmd", "prompt"}, {"payload", {{"hook_json", 7}}}}, host_),
            empty_reply);

  // A hook with only `content`: that text is the query.
  json reply = run({{"content", kPrompt}});
  EXPECT_EQ(reply["data"]["memory_recall_debug"]["query"], kPrompt);
}

// Hits whose similarities all stay under the floor: a short prompt gets the
// memories of recent prompts, a longer one the low-confidence notice.
TEST_F(PromptHookTest, LowConfidenceGivesTheRecencyFallbackOrTheNotice) {
  testing::TempDir models;
  testing::place_catalog_model(models.path(), embed_runner::CatalogModel::MiniLmL6Quantized,
                               "bert");
  ScopedEnv lib("ORT_DYLIB_PATH", testing::ort_library().c_str());
  ScopedEnv cache("ORV_MODEL_CACHE_DIR", models.path().c_str());
  ScopedEnv no_rerank("ORV_MEMORY_RERANKER", "0");
  ScopedEnv streamed("ORV_MEMORY_VECTOR_CACHE", "0");
  // A floor at the top of the cosine range, so that related but unequal texts stay below it and
  // the gate keeps nothing.
  ScopedEnv floor("ORV_MEMORY_COSINE_FLOOR", "1");
  // Labels are off so that the fallback row can be compared with exact text.
  ScopedEnv no_labels("ORV_MEMORY_AGE_LABELS", "0");
  for (auto [id, text] : {std::pair{"t:1", "green tea notes kept here"},
                          std::pair{"t:2", "black tea notes kept there"}}) {
    testing::exec(*db_,
                  std::string("INSERT INTO memory_chunks (id, path, start_line, end_line, text, "
                              "hash, model, scope) VALUES ('") +
                      id + "', 'notes.md', 1, 1, '" + text + "', '" + id + "', 'm', 'personal')");
    // The stored vectors come from the same embedding code and are saved under the model's name,
    // so the search has real hits to reject; with no hits neither the notice nor the fallback
    // would appear.
    auto v = memory::embeddings::embed_single(text);
    ASSERT_TRUE(v) << v.error().chain();
    testing::exec(*db_, std::string("INSERT INTO memory_embeddings (chunk_id, embedding, model) "
                                    "VALUES ('") +
                            id + "', " + hex_blob(*v) + ", 'all-MiniLM-L6-v2')");
  }
  const std::string notice =
      "### Relevant Memories\n"
      "> _Memory search returned no high-confidence matches for this query. Reason from first "
      "principles or ask the user for context._\n\n";

  // Nothing recalled yet: the notice.
  json reply = run({{"prompt", "tea notes"}});
  // Two words qualify for the fallback, but the recent-recall store is still empty.
  EXPECT_EQ(reply["data"]["additional_context"], notice) << reply;
  EXPECT_TRUE(reply["data"]["memory_recall_debug"]["results"].empty());

  // Seeded by hand, because the run above kept no memories and so recorded no ids. Only t:2 is
  // listed, so the section must end with that row.
  stores_.recent_recall.entries.push_back({"t:2"});
  reply = run({{"prompt", "tea notes"}});
  const std::string context = reply["data"]["additional_context"];
  EXPECT_TRUE(context.starts_with("### Relevant Memories\n> These are observations")) << context;
  EXPECT_TRUE(context.ends_with("- [notes.md] black tea notes kept there\n\n")) << context;
  // Fallback rows appear in the context but not among the search results.
  EXPECT_TRUE(reply["data"]["memory_recall_debug"]["results"].empty());

  // Six words: the notice even with recent memories.
  reply = run({{"prompt", "what tea notes are kept here"}});
  // t:2 is still in the store, so it is the word count of six, one over the limit, that brings the
  // notice back.
  EXPECT_EQ(reply["data"]["additional_context"], notice) << reply;
  // Drops the model loaded from the temporary directory, so that later tests in the process do not
  // inherit it.
  memory::embeddings::unload_default_model();
}

}  // namespace
}  // namespace orv::prompt_hook
