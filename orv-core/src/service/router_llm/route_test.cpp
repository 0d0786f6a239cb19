// The LLM routing layer end to end in this process: the Anthropic provider
// pointed at the loopback LLM stand-in, a real orv-core.db for the cache and
// the routing log, and a loopback gateway stand-in for lenses and the tab.
#include "router_llm/route.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "db/database.h"
#include "router_llm/cache_keys.h"
#include "router_llm/gateway.h"
#include "support/free_port.h"
#include "support/gateway_standin.h"
#include "support/llm_standin.h"
#include "support/standin_workspace.h"
#include "util/json_instances.h"

namespace orv::router_llm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::GatewayAnswer;
using testing::anthropic_text;

using Intents = std::vector<std::pair<std::string, std::uint8_t>>;

constexpr const char* kToolReply =
    R"({"action":"tool","target":"wx::forecast","args":{"city":"Paris"},"source_url":null,)"
    R"("confidence":85,"rationale":"weather asked"})";

const RouterDecision kToolDecision{RouterAction::Tool, "wx::forecast", R"({"city":"Paris"})",
                                   std::nullopt, 85, "weather asked"};

class RouterRoute : public testing::StandinWorkspaceTest {
 protected:
  void SetUp() override {
    StandinWorkspaceTest::SetUp();
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    env_.set("ORV_GATEWAY_URL", gateway_.base_url().c_str());
    env_.set("GATEWAY_BASE_URL", nullptr);
  }

  std::vector<std::string> rows(const std::string& sql) {
    return db_->with([&](db::Connection& c) {
      std::vector<std::string> out;
      auto st = c.prepare(sql);
      EXPECT_TRUE(st) << sql;
      if (!st) return out;
      for (auto row = st->step(); row && *row; row = st->step()) out.push_back(st->column_text(0));
      return out;
    });
  }
  std::size_t count(const std::string& table) {
    return std::stoul(rows("SELECT COUNT(*) FROM " + table).at(0));
  }

  // The system and user texts of the model request `i`.
  std::pair<std::string, std::string> sent(std::size_t i) {
    const auto requests = standin_.requests();
    if (i >= requests.size()) return {"<none>", "<none>"};
    const json body = json::parse(requests[i].body, nullptr, false);
    if (!body.is_object()) return {"<bad>", "<bad>"};
    return {body.value("system", ""), body["messages"][0].value("content", "")};
  }

  Result<RouterDecision> ask(const RouterRequest& r) {
    return route(*db_, config::memory_config::MemoryConfig{}, r);
  }

  db::DatabasePtr db_;
  testing::GatewayStandin gateway_;
};

TEST(RouterTexts, UserTextAndContextForBareAndFullRequests) {
  RouterRequest bare;
  bare.prompt = "hello there";
  EXPECT_EQ(user_text(bare), "USER PROMPT:\nhello there\n\n");
  EXPECT_EQ(context_json(bare), R"({"intents":[],"lenses":[],"skills":[],"tab":""})");

  RouterRequest full;
  full.prompt = "  Open the PR  ";
  full.intents = {{"gh::open_pr", 72}, {"gh::list", 41}};
  full.skills = {{"review", "reviews a change"}};
  full.lenses = {{"github.pr", "shows a pull request", {"github.com/*/pull/*", "ghe/*"}},
                 {"plain", "", {}}};
  full.tab_url = "https://github.com/o/r/pull/1";
  full.tab_title = "Fix it";
  full.memory = {std::string(250, 'm'), "two", "three", "four"};
  EXPECT_EQ(user_text(full),
            "USER PROMPT:\n  Open the PR  \n\n"
            "CANDIDATE INTENTS (keyword-matched):\n  - gh::open_pr (72)\n  - gh::list (41)\n\n"
            "INSTALLED SKILLS:\n  - review \u2014 reviews a change\n\n"
            "INSTALLED LENSES (visual rich-render modules):\n"
            "  - github.pr \u2014 shows a pull request Matches: github.com/*/pull/*, ghe/*\n"
            "  - plain \u2014 \n\n"
            "ACTIVE BROWSER TAB: https://github.com/o/r/pull/1\n  title: Fix it\n\n"
            "RELEVANT MEMORY (top-3):\n  - " +
                std::string(200, 'm') + "\n  - two\n  - three\n");
  EXPECT_EQ(context_json(full),
            R"({"intents":[["gh::open_pr",72],["gh::list",41]],"lenses":["github.pr","plain"],)"
            R"("skills":["review"],"tab":"https://github.com/o/r/pull/1"})");

  const std::string_view system = system_text();
  EXPECT_TRUE(system.starts_with("You are orv's routing layer. Given a user prompt and the\n"));
  EXPECT_NE(system.find("\n\n{\n  \"action\":     \"intent\" | \"skill\""), std::string::npos);
  EXPECT_NE(system.find("\n  \"rationale\":  string (one short sentence)\n}\n\nRules:\n"),
            std::string::npos);
  EXPECT_TRUE(system.ends_with("- Output JSON only. No prose, no markdown fences."));
  EXPECT_EQ(std::count(system.begin(), system.end(), '\n'), 19);
}

TEST(RouterTexts, RepliesAreCleanedOfTheirFence) {
  const std::pair<std::string, std::string> cases[] = {
      {"  {\"a\":1}\n", "{\"a\":1}"},
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"```\n{\"a\":1}\n``````", "{\"a\":1}"},
      {"```json {\"a\":1}", "{\"a\":1}"},  // no closing fence
      {"Here: ```json\n{}\n```", "Here: ```json\n{}\n```"},
  };
  for (const auto& [reply, cleaned] : cases) EXPECT_EQ(clean_reply(reply), cleaned) << reply;
}

TEST_F(RouterRoute, AFencedReplyIsCachedAndTheSamePromptIsAHit) {
  standin_.queue(anthropic_text(std::string("```json\n") + kToolReply + "\n```"));
  RouterRequest first;
  first.prompt = "Check the weather in Paris";
  first.intents = {{"wx::forecast", 70}};
  auto d = ask(first);
  ASSERT_TRUE(d) << d.error().chain();
  EXPECT_EQ(*d, kToolDecision);
  EXPECT_EQ(sent(0), (std::pair{std::string(system_text()), user_text(first)}));

  RouterRequest again = first;
  again.prompt = "  check the WEATHER in paris\n";
  auto cached = ask(again);
  ASSERT_TRUE(cached) << cached.error().chain();
  EXPECT_EQ(*cached, kToolDecision);
  EXPECT_EQ(standin_.requests().size(), 1u);

  EXPECT_EQ(rows("SELECT source || '|' || action || '|' || target || '|' || confidence || '|' || "
                 "tier || '|' || prompt_preview || '|' || decision_json FROM router_log ORDER BY id"),
            (std::vector<std::string>{
                std::string("llm|tool|wx::forecast|85|execute|Check the weather in Paris|") +
                    kToolReply,
                std::string("cache|tool|wx::forecast|85|execute|  check the WEATHER in paris\n|") +
                    kToolReply}));
  const CacheKeys keys = cache_keys(first.prompt, context_json(first));
  EXPECT_EQ(rows("SELECT cache_key || '|' || prompt_hash || '|' || context_hash || '|' || model || "
                 "'|' || hit_count FROM router_cache"),
            (std::vector<std::string>{keys.cache_key + "|" + keys.prompt_hash + "|" +
                                      keys.context_hash + "|anthropic|1"}));

  // Another tab is another context: the model is asked again.
  standin_.queue(anthropic_text(R"({"action":"chat","confidence":20,"rationale":"r"})"));
  RouterRequest elsewhere = first;
  elsewhere.tab_url = "https://example.org/";
  auto chat = ask(elsewhere);
  ASSERT_TRUE(chat) << chat.error().chain();
  EXPECT_EQ(chat->action, RouterAction::Chat);
  EXPECT_EQ(standin_.requests().size(), 2u);
  EXPECT_EQ(rows("SELECT target IS NULL FROM router_log ORDER BY id DESC LIMIT 1"),
            (std::vector<std::string>{"1"}));
}

TEST_F(RouterRoute, CachedRowsAreTakenAsTheyAreOrMissWhenUnreadable) {
  RouterRequest r;
  r.prompt = "deploy it";
  const CacheKeys keys = cache_keys(r.prompt, context_json(r));
  // A decision the checks would refuse still answers from the cache.
  const std::string foreign = R"({"action":"tool","target":"x::y","confidence":120,"rationale":"old"})";
  db_->with([&](db::Connection& c) {
    ASSERT_TRUE(c.execute("INSERT INTO router_cache VALUES (?1, ?2, ?3, ?4, 'm', 1, 0)",
                          keys.cache_key, keys.prompt_hash, keys.context_hash, foreign));
  });
  auto d = ask(r);
  ASSERT_TRUE(d) << d.error().chain();
  EXPECT_EQ(d->confidence, 120);
  EXPECT_EQ(standin_.requests().size(), 0u);

  // A row that no longer reads is a miss, rewritten with its hit count kept.
  db_->with([&](db::Connection& c) {
    ASSERT_TRUE(c.execute("UPDATE router_cache SET decision_json = 'garbage'"));
  });
  standin_.queue(anthropic_text(kToolReply));
  auto fresh = ask(r);
  ASSERT_TRUE(fresh) << fresh.error().chain();
  EXPECT_EQ(*fresh, kToolDecision);
  EXPECT_EQ(rows("SELECT hit_count || '|' || decision_json FROM router_cache"),
            (std::vector<std::string>{std::string("1|") + kToolReply}));
}

TEST_F(RouterRoute, RepliesThatAreNoDecisionAreErrorsAndLeaveNoTrace) {
  struct Case {
    testing::StandinReply reply;
    std::string error;   // the whole message, or its start when `raw` is set
    std::string raw;     // the reply as the message must end with it
  };
  const std::string prose = std::string("Sure, here it is: ") + kToolReply;
  const std::string fenced_junk = "  ```\nnot json\n```  ";
  const std::vector<Case> cases = {
      {anthropic_text(prose), "router: invalid JSON output: ", prose},
      {anthropic_text(fenced_junk), "router: invalid JSON output: ", fenced_junk},
      {anthropic_text(R"({"action":"chat","confidence":150,"rationale":"r"})"),
       "router: confidence out of range: 150", ""},
      {anthropic_text(R"({"action":"tool","target":"","confidence":90,"rationale":"r"})"),
       "router: action Tool requires non-empty target", ""},
      {anthropic_text(R"({"action":"intent","confidence":90,"rationale":"r"})"),
       "router: action Intent requires non-empty target", ""},
      {anthropic_text(R"({"action":"render_lens","target":"chart","source_url":"",)"
                      R"("confidence":90,"rationale":"r"})"),
       "router: render_lens requires source_url", ""},
      {anthropic_text(R"({"action":"lens_action","target":"github.pr","confidence":90,)"
                      R"("rationale":"r"})"),
       "router: lens_action target must be <lens_type>:<action_id>", ""},
      {testing::status_reply(500, R"({"error":{"message":"boom"}})", "/v1/messages"),
       "router LLM call failed: ", "<any>"},
  };
  for (const Case& c : cases) {
    standin_.reset();
    standin_.queue(c.reply);
    RouterRequest r;
    r.prompt = "do the thing";
    auto d = ask(r);
    ASSERT_FALSE(d) << c.error;
    const std::string message = d.error().chain();
    if (c.raw.empty()) {
      EXPECT_EQ(message, c.error);
    } else {
      EXPECT_TRUE(message.starts_with(c.error)) << message;
      if (c.raw != "<any>") {
        EXPECT_TRUE(message.ends_with("; raw=" + c.raw)) << message;
      }
    }
    EXPECT_EQ(count("router_cache"), 0u) << c.error;
    EXPECT_EQ(count("router_log"), 0u) << c.error;
  }

  // An opening fence without its closing one reads all the same.
  standin_.reset();
  standin_.queue(anthropic_text(std::string("```json\n") + kToolReply));
  RouterRequest r;
  r.prompt = "unclosed";
  auto d = ask(r);
  ASSERT_TRUE(d) << d.error().chain();
  EXPECT_EQ(*d, kToolDecision);
}

// Items of the installed-lens list: `n` lenses "lens-<i>", then items
// that are no lens.
std::string lens_items(int n, const std::string& motive_of_3 = "motive 3") {
  json items = json::array();
  for (int i = 0; i < n; ++i) {
    json manifest = {{"type", "lens-" + std::to_string(i)},
                     {"motive", i == 3 ? motive_of_3 : "motive " + std::to_string(i)}};
    if (i == 1) manifest["url_patterns"] = json::array({"a.test/*", 7, "b.test/*"});
    items.push_back({{"id", i}, {"enabled", true}, {"manifest", manifest}});
  }
  items.push_back({{"enabled", false}, {"manifest", {{"type", "off"}}}});
  items.push_back({{"manifest", {{"type", "dbg"}, {"category", "debug"}}}});
  items.push_back({{"manifest", {{"motive", "no type"}}}});
  items.push_back({{"manifest", {{"type", 5}}}});
  items.push_back({{"name", "no manifest"}});
  items.push_back("not an object");
  return items.dump();
}

TEST_F(RouterRoute, TheGatewaysLensesAndTabEnterTheRequest) {
  gateway_.answer_data("/api/lenses/installed", lens_items(25));
  gateway_.answer_data("/api/qbb/state",
                       R"({"active_tab":{"url":"https://a.test/x","title":"A page"}})");
  standin_.queue(anthropic_text(R"({"action":"chat","confidence":30,"rationale":"r"})"));
  auto d = route_with_context(*db_, "show me this", Intents{{"wx::forecast", 70}},
                              project::Root{dir_.path()});
  ASSERT_TRUE(d) << d.error().chain();
  ASSERT_EQ(standin_.requests().size(), 1u);

  const std::string user = sent(0).second;
  EXPECT_NE(user.find("\nACTIVE BROWSER TAB: https://a.test/x\n  title: A page\n\n"),
            std::string::npos)
      << user;
  EXPECT_NE(user.find("\n  - lens-0 \u2014 motive 0\n  - lens-1 \u2014 motive 1 Matches: "
                      "a.test/*, b.test/*\n"),
            std::string::npos)
      << user;
  EXPECT_NE(user.find("\n  - lens-19 \u2014 motive 19\n\n"), std::string::npos) << user;
  EXPECT_EQ(user.find("lens-20"), std::string::npos) << user;
  EXPECT_EQ(user.find("off"), std::string::npos) << user;
  EXPECT_EQ(user.find("dbg"), std::string::npos) << user;

  // All 25 types key the cache.
  RouterRequest keyed;
  keyed.prompt = "show me this";
  keyed.intents = {{"wx::forecast", 70}};
  for (int i = 0; i < 25; ++i) keyed.lenses.push_back({"lens-" + std::to_string(i), "", {}});
  keyed.tab_url = "https://a.test/x";
  const CacheKeys keys = cache_keys(keyed.prompt, context_json(keyed));
  EXPECT_EQ(rows("SELECT cache_key FROM router_cache"), (std::vector<std::string>{keys.cache_key}));

  // A lens's motive is not part of the key: the decision still comes from
  // the cache.
  gateway_.answer_data("/api/lenses/installed", lens_items(25, "another motive"));
  auto again = route_with_context(*db_, "show me this", Intents{{"wx::forecast", 70}},
                                  project::Root{dir_.path()});
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(standin_.requests().size(), 1u);
  EXPECT_EQ(gateway_.requests("/api/lenses/installed"), 2);
  EXPECT_EQ(gateway_.requests("/api/qbb/state"), 2);
}

TEST_F(RouterRoute, GatewayAnswersThatAreNoListOrTabReadAsNone) {
  const std::string base = gateway_.base_url();
  const std::string lenses = "/api/lenses/installed";
  const std::string state = "/api/qbb/state";
  const std::string one_lens = R"({"data":[{"manifest":{"type":"t"}}]})";
  // A valid answer of exactly `size` bytes holding one lens.
  auto padded = [&](std::size_t size) {
    const std::string head = R"({"data":[{"manifest":{"type":"t"}}],"pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  struct Case {
    std::string name;
    GatewayAnswer answer;
    std::size_t lenses;
  };
  GatewayAnswer redirect = GatewayAnswer::with("", 302);
  redirect.location = "/elsewhere";
  const std::vector<Case> cases = {
      {"plain", GatewayAnswer::with(one_lens), 1},
      {"error status, body still read", GatewayAnswer::with(one_lens, 500), 1},
      {"not JSON", GatewayAnswer::with("<html>oops</html>", 200, "text/html"), 0},
      {"data not an array", GatewayAnswer::with(R"({"data":{"manifest":{"type":"t"}}})"), 0},
      {"no data", GatewayAnswer::with(R"([{"manifest":{"type":"t"}}])"), 0},
      {"exactly 1 MiB", GatewayAnswer::with(padded(1024 * 1024)), 1},
      {"past 1 MiB", GatewayAnswer::with(padded(1024 * 1024 + 1)), 0},
      {"redirect not followed", redirect, 0},
  };
  gateway_.answer("/elsewhere", GatewayAnswer::with(one_lens));
  for (const Case& c : cases) {
    gateway_.answer(lenses, c.answer);
    EXPECT_EQ(installed_lenses(base).size(), c.lenses) << c.name;
  }
  EXPECT_EQ(gateway_.requests("/elsewhere"), 0);

  struct TabCase {
    std::string body;
    std::optional<BrowserTab> tab;
  };
  const std::vector<TabCase> tabs = {
      {R"({"data":{"active_tab":{"url":"u","title":"t"}}})", BrowserTab{"u", "t"}},
      {R"({"data":{"active_tab":{"url":"u","title":7}}})", BrowserTab{"u", std::nullopt}},
      {R"({"data":{"active_tab":null}})", std::nullopt},
      {R"({"data":{"active_tab":{"url":3}}})", std::nullopt},
      {R"({"data":{}})", std::nullopt},
      {R"({"active_tab":{"url":"u"}})", std::nullopt},
      {"nope", std::nullopt},
  };
  for (const TabCase& c : tabs) {
    gateway_.answer(state, GatewayAnswer::with(c.body));
    EXPECT_EQ(browser_state(base), c.tab) << c.body;
  }

  // Nothing listening.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port());
  EXPECT_TRUE(installed_lenses(closed).empty());
  EXPECT_EQ(browser_state(closed), std::nullopt);
}

TEST_F(RouterRoute, AStalledGatewayCostsAtMostItsTwoLimits) {
  gateway_.stall("/api/lenses/installed");
  gateway_.stall("/api/qbb/state");
  const std::string base = gateway_.base_url();

  auto timed = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
  };
  // Each read waits for its own limit, not much longer, and gives up.
  const auto lens_wait = timed([&] { EXPECT_TRUE(installed_lenses(base).empty()); });
  EXPECT_GE(lens_wait, 700ms);
  EXPECT_LT(lens_wait, 800ms + 500ms);
  const auto tab_wait = timed([&] { EXPECT_EQ(browser_state(base), std::nullopt); });
  EXPECT_GE(tab_wait, 400ms);
  EXPECT_LT(tab_wait, 500ms + 500ms);

  standin_.queue(anthropic_text(R"({"action":"chat","confidence":30,"rationale":"r"})"));
  const auto whole = timed([&] {
    auto d = route_with_context(*db_, "anything", Intents{}, project::Root{dir_.path()});
    EXPECT_TRUE(d) << d.error().chain();
  });
  EXPECT_LT(whole, 800ms + 500ms + 1000ms);
  EXPECT_EQ(sent(0).second, "USER PROMPT:\nanything\n\n");
}

}  // namespace
}  // namespace orv::router_llm
