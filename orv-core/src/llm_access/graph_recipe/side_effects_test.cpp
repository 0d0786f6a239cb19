// The mutation verb list, the side-effect test, the approval waiver and the
// held-step filter.
#include "graph_recipe/side_effects.h"

#include <gtest/gtest.h>

#include <thread>

#include "graph_recipe/recipe_text.h"
#include "util/json_instances.h"

namespace orv::graph_recipe {
namespace {

using nlohmann::json;

TEST(MutationVerbs, TheBuiltInListInOrder) {
  // Vectors compare element by element, so a verb that is added, dropped or moved in the embedded
  // list has to be changed here as well.
  const std::vector<std::string> expected = {
      "add",     "archive", "cancel", "charge",   "connect", "copy",  "create", "delete", "exec",
      "execute", "insert",  "invite", "kill",     "move",    "patch", "pay",    "post",   "publish",
      "put",     "remove",  "rename", "reply",    "run",     "save",  "schedule", "send", "set",
      "share",   "speak",   "store",  "update",   "upload",  "write"};
  EXPECT_EQ(mutation_verbs(), expected);
  EXPECT_EQ(&mutation_verbs(), &mutation_verbs());  // parsed once, shared
}

TEST(IsSideEffecting, NamesTable) {
  struct Case {
    const char* name;
    bool side_effecting;
  };
  // Several names come in pairs that differ only in the case after the verb: "SENDER" and
  // "sender", "sendÉtat" and "sendétat". "eventUpdate" is false because its verb is neither at the
  // start nor set off by a separator, and "created_at" because its piece "created" is longer than
  // "create".
  const Case cases[] = {
      {"sendEmail", true},         {"SETTINGS", true},       {"update_event", true},
      {"SENDER", true},            {"event.update", true},   {"execute_script", true},
      {"SEND_MAIL", true},         {"Run", true},            {"run", true},
      {"setTitle", true},          {"email-send", true},     {"sendMessage", true},
      {"send_email", true},        {"sendÉtat", true},       {"a..send", true},
      {"eventUpdate", false},      {"send message", false},  {"resend", false},
      {"get_user", false},         {"get_users", false},     {"posting_frequency", false},
      {"created_at", false},       {"settings", false},      {"sends", false},
      {"sender", false},           {"sendétat", false},      {"readFile", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_side_effecting(c.name), c.side_effecting) << c.name;
}

TEST(IsSideEffecting, EveryVerbOfTheList) {
  for (const std::string& verb : mutation_verbs()) {
    std::string upper = verb;
    // This arithmetic is right only for a to z, which is all the verbs contain. A verb with a
    // digit or a hyphen would be garbled here.
    for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_TRUE(is_side_effecting(verb)) << verb;
    EXPECT_TRUE(is_side_effecting(upper)) << upper;
    // Splits into "x", the verb and "y", so the verb is found as a middle piece, with a different
    // separator on either side.
    EXPECT_TRUE(is_side_effecting("x_" + verb + ".y")) << verb;
    // Here no piece equals the verb; the name passes only through the prefix rule, by the "T" that
    // follows the verb.
    EXPECT_TRUE(is_side_effecting(verb + "Thing")) << verb;
    EXPECT_FALSE(is_side_effecting(verb + "zz")) << verb;  // no case boundary
    EXPECT_FALSE(is_side_effecting("zz" + verb)) << verb;  // hidden inside a word
  }
}

TEST(IsSideEffecting, SameAnswersFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Holds int, not bool, because vector<bool> packs its elements into shared words and writes from
  // several threads would race. It has its full size before the first thread starts, so no element
  // moves, and -1 tells a slot that was never written from a false answer.
  std::vector<int> answers(8, -1);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&answers, i] { answers[i] = is_side_effecting("sendEmail") && !is_side_effecting("get_user"); });
  }
  // All threads are joined before the answers are read; that makes their writes visible here and
  // keeps `answers` alive for as long as they use it.
  for (auto& t : threads) t.join();
  for (int a : answers) EXPECT_EQ(a, 1);
}

TEST(WaivesApproval, SentencesOfTheFanAndThenSteps) {
  struct Case {
    const char* text;
    bool waives;
  };
  const Case cases[] = {
      {"together:\n  post: Post it without asking me\n", true},
      {"together:\n  a: s.t\nthen:\n  b: Don't Ask, just do it\n", true},
      {"then:\n  b: DONT ASK\n", true},
      {"then:\n  b: don’t ask\n", false},  // a typographic apostrophe is not the phrase
      {"together:\n  a: s.t {\"note\":\"dont ask\"}\n", false},  // tool arguments are not looked at
      {"then:\n  a: s.t\nrepeat until: x\n  b: without asking\n", false},  // nor the loop body
      {"then:\n  a: ask me first\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(waives_approval(parse_recipe_text(c.text).value()), c.waives) << c.text;
  }
}

TEST(HeldStepIds, BystandersOfAnApproval) {
  const std::vector<json> steps = {
      json{{"id", "read"}, {"tool", "readFile"}},
      json{{"id", "write"}, {"tool", "writeFile"}},
      json{{"id", "join_together"}, {"kind", "join"}},
      json{{"id", "join_b"}, {"kind", "join"}, {"tool", "readFile"}},  // a join whatever its tool
      json{{"id", "think"}, {"prompt", "sum it up"}},                    // no tool: read-only
      json{{"id", "odd"}, {"tool", 7}},                                  // a tool that is no text
      json{{"tool", "readFile"}},                                        // no id: never named
      json{{"id", 3}, {"tool", "readFile"}},
      json{{"id", ""}, {"kind", "Join"}},  // only "join" exactly is a join; an empty id counts
      json{{"id", "read"}, {"tool", "get"}},  // duplicates are kept
      json("not a step"),
  };
  // "write" drops out because "writeFile" is the verb "write" followed by "F". Both joins go by
  // their kind, and the entry with the number 3 as its id has no text to report. The rest keep the
  // order of the steps, which is why "read" stands at both ends.
  EXPECT_EQ(held_step_ids(steps), (std::vector<std::string>{"read", "think", "odd", "", "read"}));
  // Each step is left out for a different reason, the first by its verb and the second by its
  // kind, and the result is an empty list, not an error.
  EXPECT_TRUE(held_step_ids({json{{"id", "s"}, {"tool", "send"}}, json{{"id", "j"}, {"kind", "join"}}}).empty());
}

}  // namespace
}  // namespace orv::graph_recipe
