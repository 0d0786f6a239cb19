// The worker's verb choice, argument rules and reply shapes, over a real
// core file and an empty pool.
#include "cli/worker/command_set.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "build_identity/build_identity.h"
#include "cli/worker/context.h"
#include "cli/worker/replies.h"
#include "connection_pool/pool.h"
#include "support/core_project.h"
#include "util/json_instances.h"

namespace orv::worker {
namespace {

using json = nlohmann::json;

// The default nlohmann object keeps its keys sorted, so expected lists must be written in
// alphabetical order.
std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

class CommandSet : public testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    // The pool is built on the fixture's database and holds no connections, which is enough
    // because the verbs run here answer or refuse before they need a server.
    ctx_ = WorkerContext{dir_.path(), db_, connection_pool::ConnectionPool::new_(db_)};
  }
  // An empty optional becomes a null pointer, while an optional holding JSON null becomes a
  // pointer to that value; the tests need both. The default stop token can never be asked to stop.
  json run(std::string_view verb, const std::optional<json>& args = std::nullopt) {
    return handle_command(verb, args ? &*args : nullptr, ctx_, {});
  }
  WorkerContext ctx_;
};

TEST_F(CommandSet, VerbsAreMatchedWholeAndCaseSensitive) {
  // Covers wrong case, spaces on either side, a prefix, an extra letter, an empty verb and a
  // trailing newline. The reply must repeat the verb exactly as received, without trimming it.
  for (std::string_view verb : {"PING", "ping ", " ping", "pin", "pingg", "Version", "", "TOOL", "brain\n"}) {
    const json reply = run(verb, json::object());
    EXPECT_EQ(reply, (json{{"code", 1}, {"error", "unknown command: " + std::string(verb)}, {"ok", false}}))
        << '"' << verb << '"';
  }
  EXPECT_EQ(reply_line(run("PING")), "{\"code\":1,\"error\":\"unknown command: PING\",\"ok\":false}\n");
}

TEST_F(CommandSet, PingAnswersPongWithTheBuildWhateverTheArguments) {
  const json expected_build = build_identity::current().to_json();
  for (const std::optional<json>& args :
       {std::optional<json>(), std::optional<json>(json::object()), std::optional<json>(json::array({1, 2})),
        std::optional<json>(json{{"server", "x"}})}) {
    const json reply = run("ping", args);
    EXPECT_EQ(keys(reply), (std::vector<std::string>{"build", "code", "ok", "stderr", "stdout"}));
    EXPECT_EQ(reply["stdout"], "pong");
    EXPECT_EQ(reply["stderr"], "");
    EXPECT_EQ(reply["code"], 0);
    EXPECT_EQ(reply["ok"], true);
    // Beyond the key set, just the version and process id are compared by value, so other build
    // details may differ between the two readings.
    EXPECT_EQ(keys(reply["build"]), keys(expected_build));
    // The version is written out here and in the next test, so both have to change together with
    // the program's version.
    EXPECT_EQ(reply["build"]["version"], "0.6.62");
    EXPECT_EQ(reply["build"]["pid"], expected_build["pid"]);
  }
}

TEST_F(CommandSet, VersionNamesTheProgramAndItsVersionWithoutALineEnd) {
  // The newline at the end comes from reply_line and closes the protocol line; the stdout text has
  // none of its own.
  EXPECT_EQ(reply_line(run("version")), "{\"code\":0,\"ok\":true,\"stderr\":\"\",\"stdout\":\"orv-core v0.6.62\"}\n");
}

TEST_F(CommandSet, ArgumentsThatAreNotAnObjectCountAsAbsent) {
  // Each of these verbs checks its required arguments first, so the refusal can be tested without
  // a server, a daemon or a brain query.
  const struct {
    std::string_view verb;
    std::string error;
  } refused[] = {
      {"evict", "evict requires args.server"},
      {"tool", "tool command requires 'server' and 'tool' in args"},
      {"brain", "brain command requires 'query' in args"},
  };
  for (const auto& c : refused) {
    // The array and the bare string contain words a careless lookup might accept, and JSON null is
    // present but not an object. All must give the same refusal as no args.
    for (const std::optional<json>& args :
         {std::optional<json>(), std::optional<json>(json::array({"server", "weather"})),
          std::optional<json>(json("weather")), std::optional<json>(json(nullptr))}) {
      const json reply = run(c.verb, args);
      EXPECT_EQ(reply, (json{{"code", 1}, {"error", c.error}, {"ok", false}}))
          << c.verb << " " << (args ? args->dump() : "none");
    }
  }
}

// Each input goes through all three readers, so a value that suits one of them also has to give
// the default in the others.
TEST(ArgumentReaders, EachKindHasOneRule) {
  struct Case {
    const char* args;  // JSON text; nullptr: no arguments at all
    std::optional<std::string> text;
    bool flag;
    std::uint64_t count;
  };
  // Types are not converted: 1 is a count but not a flag, "true" is a text but not a flag, and
  // 20.0 is a float and so gives 10 although it is whole. The largest 64-bit unsigned value must
  // survive unchanged, and "V" does not match "v".
  const Case cases[] = {
      {nullptr, std::nullopt, false, 10},
      {R"({})", std::nullopt, false, 10},
      {R"([{"v": "x"}])", std::nullopt, false, 10},
      {R"("v")", std::nullopt, false, 10},
      {R"({"v": "x"})", "x", false, 10},
      {R"({"v": ""})", "", false, 10},
      {R"({"v": true})", std::nullopt, true, 10},
      {R"({"v": false})", std::nullopt, false, 10},
      {R"({"v": "true"})", "true", false, 10},
      {R"({"v": 1})", std::nullopt, false, 1},
      {R"({"v": 0})", std::nullopt, false, 0},
      {R"({"v": -5})", std::nullopt, false, 10},
      {R"({"v": 2.5})", std::nullopt, false, 10},
      {R"({"v": 20.0})", std::nullopt, false, 10},
      {R"({"v": "20"})", "20", false, 10},
      {R"({"v": 18446744073709551615})", std::nullopt, false, 18446744073709551615u},
      {R"({"v": null})", std::nullopt, false, 10},
      {R"({"other": 3, "V": 4})", std::nullopt, false, 10},
  };
  for (const auto& c : cases) {
    const std::optional<json> args = c.args ? std::optional<json>(json::parse(c.args)) : std::nullopt;
    const json* given = args ? &*args : nullptr;
    const std::string label = c.args ? c.args : "none";
    EXPECT_EQ(text_arg(given, "v"), c.text) << label;
    EXPECT_EQ(flag_arg(given, "v"), c.flag) << label;
    EXPECT_EQ(count_arg(given, "v"), c.count) << label;
  }
  // Built in code rather than parsed, a non-negative count is held signed.
  const json built{{"v", 7}};
  EXPECT_EQ(count_arg(&built, "v"), 7u);
}

TEST(Replies, ShapesAndTheirLines) {
  // Three shapes are fixed here: a success with stdout, a call failure that repeats its message in
  // error and stderr, and a refusal with neither stream.
  EXPECT_EQ(reply_line(text_reply("done")), "{\"code\":0,\"ok\":true,\"stderr\":\"\",\"stdout\":\"done\"}\n");
  EXPECT_EQ(reply_line(call_failure("no route")),
            "{\"code\":1,\"error\":\"no route\",\"ok\":false,\"stderr\":\"no route\",\"stdout\":\"\"}\n");
  EXPECT_EQ(reply_line(refusal("bad")), "{\"code\":1,\"error\":\"bad\",\"ok\":false}\n");
  // An error shows its own message, not the causes beneath it.
  const Error error = Error("disk full").context("write report");
  EXPECT_EQ(error_reply(error), (json{{"code", 1}, {"error", "write report"}, {"ok", false}}));
}

TEST(Replies, TextThatIsNotUtf8IsRepaired) {
  // A lone continuation byte and a truncated two-byte sequence.
  EXPECT_EQ(text_reply("a\x80z\xc3")["stdout"], "a\xEF\xBF\xBDz\xEF\xBF\xBD");
  // Text put into a reply by other means is repaired when written.
  json reply = refusal("x");
  // Assigning the member directly skips the repair done by the reply builders. By default
  // nlohmann's dump throws on invalid UTF-8, so reply_line has to replace the byte itself.
  reply["error"] = std::string("bad \xff byte");
  EXPECT_EQ(reply_line(reply), "{\"code\":1,\"error\":\"bad \xEF\xBF\xBD byte\",\"ok\":false}\n");
}

}  // namespace
}  // namespace orv::worker
