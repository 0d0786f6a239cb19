// The router decision's JSON form, its checks, and the cache's hashes.
#include "router_llm/decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "router_llm/cache_keys.h"
#include "support/scoped_env.h"
#include "util/sha256.h"

namespace orv::router_llm {
namespace {

// Checks the decision type through its text forms, its rules and its thresholds, and then the
// cache hashes. The larger tests are tables of cases run in one loop, with the input or its JSON
// form in the failure message to show which entry broke. Reading and validating are tested apart,
// because a decision may be readable and still break the rules.
TEST(RouterDecisionJson, WritesTheSixMembersInOrder) {
  // The values are positional, in the member order of RouterDecision: action, target, args,
  // source_url, confidence, rationale. Reordering the struct's members would shift these lists.
  RouterDecision chat{RouterAction::Chat, std::nullopt, "null", std::nullopt, 10, "nothing fits"};
  EXPECT_EQ(*chat.to_json(),
            R"({"action":"chat","target":null,"args":null,"source_url":null,"confidence":10,)"
            R"("rationale":"nothing fits"})");
  // The args carry extra spaces on purpose, so the output shows that they are parsed and written
  // again, not pasted in.
  RouterDecision lens{RouterAction::RenderLens, "github.pr", R"({ "n" : [1, 2] })",
                      "https://x.test/pr/1", 90, "a pr page"};
  EXPECT_EQ(*lens.to_json(),
            R"({"action":"render_lens","target":"github.pr","args":{"n":[1,2]},)"
            R"("source_url":"https://x.test/pr/1","confidence":90,"rationale":"a pr page"})");
  // What it writes reads back as the same decision.
  EXPECT_EQ(*RouterDecision::from_json(*lens.to_json()),
            (RouterDecision{RouterAction::RenderLens, "github.pr", R"({"n":[1,2]})",
                            "https://x.test/pr/1", 90, "a pr page"}));

  // Fails while the args are parsed, before any output is built.
  EXPECT_FALSE((RouterDecision{RouterAction::Chat, std::nullopt, "{not json", std::nullopt, 1, ""})
                   .to_json());
  // The args are fine here; the lone byte 0xff is not valid UTF-8 and makes the final write fail.
  EXPECT_FALSE(
      (RouterDecision{RouterAction::Chat, std::nullopt, "null", std::nullopt, 1, "bad \xff"})
          .to_json());
}

TEST(RouterDecisionJson, ReadsObjectsAndArrays) {
  struct Case {
    std::string text;
    RouterDecision want;
  };
  // The first entry has its members out of order, an unknown one to skip and no args, which read
  // as "null". The second keeps an explicit null target and an empty rationale. The last uses the
  // array form, where the empty args object stays "{}".
  const std::vector<Case> cases = {
      {R"({"rationale":"r","confidence":80,"action":"tool","target":"gh::list","extra":[1]})",
       {RouterAction::Tool, "gh::list", "null", std::nullopt, 80, "r"}},
      {R"({"action":"intent","target":null,"source_url":null,"args":{"a":1},"confidence":0,)"
       R"("rationale":""})",
       {RouterAction::Intent, std::nullopt, R"({"a":1})", std::nullopt, 0, ""}},
      // A cached decision may hold what the checks refuse; reading keeps it.
      {R"({"action":"skill","confidence":255,"rationale":"r"})",
       {RouterAction::Skill, std::nullopt, "null", std::nullopt, 255, "r"}},
      {R"(["lens_action","github.pr:approve",{},null,70,"r"])",
       {RouterAction::LensAction, "github.pr:approve", "{}", std::nullopt, 70, "r"}},
  };
  for (const Case& c : cases) {
    auto d = RouterDecision::from_json(c.text);
    // ASSERT ends the test here, so the next line does not dereference a failed result.
    ASSERT_TRUE(d) << c.text << ": " << d.error().chain();
    EXPECT_EQ(*d, c.want) << c.text;
  }
}

TEST(RouterDecisionJson, RefusesWhatIsNoDecision) {
  // The entries fail for different reasons: a confidence out of range or of the wrong type, a
  // missing required member, an action in the wrong letter case, a repeated member, text after the
  // object, an array with five or seven values, and input that is neither object nor array.
  for (const std::string text : {
           R"({"action":"chat","confidence":300,"rationale":"r"})",
           R"({"action":"chat","confidence":-1,"rationale":"r"})",
           R"({"action":"chat","confidence":0.5,"rationale":"r"})",
           R"({"action":"chat","confidence":"10","rationale":"r"})",
           R"({"action":"chat","confidence":10})",
           R"({"confidence":10,"rationale":"r"})",
           R"({"action":"Chat","confidence":10,"rationale":"r"})",
           R"({"action":"chat","action":"tool","confidence":10,"rationale":"r"})",
           R"({"action":"chat","confidence":10,"rationale":"r"} trailing)",
           R"(["chat",null,null,null,10])",
           R"(["chat",null,null,null,10,"r","extra"])",
           R"("chat")",
           "",
       }) {
    EXPECT_FALSE(RouterDecision::from_json(text)) << text;
  }
}

TEST(RouterDecisionValidate, FirstFailingCheckIsReported) {
  struct Case {
    RouterDecision d;
    std::string error;  // empty: passes
  };
  using A = RouterAction;
  // Most rows sit next to a partner that differs in one value, such as confidence 101 against 100.
  // The render_lens row with both texts empty fixes the order of the checks, as the target is
  // reported first. The rows ":approve" and "github.pr:" show that either side of the colon may be
  // empty.
  const std::vector<Case> cases = {
      {{A::Tool, "t", "null", std::nullopt, 150, "r"}, "router: confidence out of range: 150"},
      {{A::Chat, std::nullopt, "null", std::nullopt, 101, "r"},
       "router: confidence out of range: 101"},
      {{A::Chat, std::nullopt, "null", std::nullopt, 100, "r"}, ""},
      {{A::Intent, std::nullopt, "null", std::nullopt, 50, "r"},
       "router: action Intent requires non-empty target"},
      {{A::Skill, "", "null", std::nullopt, 50, "r"},
       "router: action Skill requires non-empty target"},
      {{A::Tool, std::nullopt, "null", std::nullopt, 50, "r"},
       "router: action Tool requires non-empty target"},
      {{A::Tool, "gh::list", "null", std::nullopt, 50, "r"}, ""},
      {{A::RenderLens, "", "null", "", 90, "r"}, "router: render_lens requires target"},
      {{A::RenderLens, "chart", "null", "", 90, "r"}, "router: render_lens requires source_url"},
      {{A::RenderLens, "chart", "null", std::nullopt, 90, "r"},
       "router: render_lens requires source_url"},
      {{A::RenderLens, "chart", "null", "https://x", 90, "r"}, ""},
      {{A::LensAction, "github.pr", "null", std::nullopt, 90, "r"},
       "router: lens_action target must be <lens_type>:<action_id>"},
      {{A::LensAction, std::nullopt, "null", std::nullopt, 90, "r"},
       "router: lens_action target must be <lens_type>:<action_id>"},
      {{A::LensAction, ":approve", "null", std::nullopt, 90, "r"}, ""},
      {{A::LensAction, "github.pr:", "null", std::nullopt, 90, "r"}, ""},
      {{A::Chat, std::nullopt, "null", std::nullopt, 0, ""}, ""},
  };
  for (const Case& c : cases) {
    const Status s = c.d.validate();
    // A passing status becomes an empty string, so one comparison covers both outcomes. The JSON
    // is built only when the comparison fails, and it can be dereferenced because each case has
    // "null" args and plain ASCII texts.
    EXPECT_EQ(s ? std::string() : s.error().chain(), c.error) << *c.d.to_json();
  }
}

// Each threshold is tested on both sides, 80 with 79 and 60 with 59, so a change from >= to >
// would show.
TEST(RouterDecisionTier, BandsAtEightyAndSixty) {
  EXPECT_EQ(tier(100), "execute");
  EXPECT_EQ(tier(80), "execute");
  EXPECT_EQ(tier(79), "nudge");
  EXPECT_EQ(tier(60), "nudge");
  EXPECT_EQ(tier(59), "discard");
  EXPECT_EQ(tier(0), "discard");
}

TEST(RouterSwitch, OnOnlyForTheExactWords) {
  testing::EnvGuard env;
  env.set("ORV_ROUTER_ENABLED", nullptr);
  EXPECT_FALSE(enabled());
  for (const char* on : {"1", "on", "yes", "true"}) {
    env.set("ORV_ROUTER_ENABLED", on);
    EXPECT_TRUE(enabled()) << on;
  }
  // These are near misses: other letter case, a trailing space, a different word. They show that
  // the value is neither trimmed nor case folded before the comparison.
  for (const char* off : {"TRUE", "1 ", "enabled", "Yes", "0", ""}) {
    env.set("ORV_ROUTER_ENABLED", off);
    EXPECT_FALSE(enabled()) << off;
  }
}

TEST(RouterCacheKeys, PromptCaseAndSpacesDoNotCountTheContextDoes) {
  // The published digest of "abc" ties the hash function to a known result. Without it the checks
  // below would only compare sha256_hex with itself.
  EXPECT_EQ(util::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string ctx = R"({"intents":[],"lenses":[],"skills":[],"tab":""})";
  const CacheKeys keys = cache_keys("Check the Weather", ctx);
  // The expected hash is taken from the lower-cased prompt, which shows that the text is
  // normalised before hashing.
  EXPECT_EQ(keys.prompt_hash, util::sha256_hex("check the weather"));
  EXPECT_EQ(keys.context_hash, util::sha256_hex(ctx));
  EXPECT_EQ(keys.cache_key, util::sha256_hex(keys.prompt_hash + "|" + keys.context_hash));
  // U+3000 is a space outside ASCII, so this also fails if only ASCII blanks are trimmed.
  EXPECT_EQ(cache_keys(" \t check the WEATHER\n\u3000", ctx), keys);
  // Full Unicode lower-casing, not ASCII only.
  EXPECT_EQ(cache_keys("\u00c9T\u00c9", ctx).prompt_hash, util::sha256_hex("\u00e9t\u00e9"));
  // Only the value of "tab" differs, so the prompt hash stays the same while the combined key
  // changes.
  const CacheKeys other = cache_keys("check the weather", R"({"intents":[],"lenses":[],"skills":[],"tab":"x"})");
  EXPECT_EQ(other.prompt_hash, keys.prompt_hash);
  EXPECT_NE(other.cache_key, keys.cache_key);
  // Punctuation is part of the prompt, and one added character gives a different key.
  EXPECT_NE(cache_keys("check the weather!", ctx).cache_key, keys.cache_key);
}

}  // namespace
}  // namespace orv::router_llm
