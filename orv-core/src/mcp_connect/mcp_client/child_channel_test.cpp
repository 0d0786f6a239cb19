// The child channel: line splitting and classification, the answers to a
// server's requests, the child's environment, dispatch by id
// against real children, the line limit and the release of a stubborn child.
#include "mcp_client/child_channel.h"

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "process/children.h"
#include "support/live_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_client {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using orv::testing::process_alive;

// Tests the channel in two layers: the pure parts (LineSplitter, classify_line,
// answer_server_request) run over tables of literals, then ChildChannel talks to real sh and node
// children whose inline scripts play the server. A channel test fills a ChildSpec, starts it,
// sends messages and judges the reply, or the error's code and text. The notification hook runs on
// the reader thread, so results cross to the test through a promise or under a mutex. What the
// hook captures is declared before the channel, and so is destroyed after it.
std::vector<std::string> texts(const std::vector<LineSplitter::Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.too_large ? "<too large>" : l.text);
  return out;
}

// Each case feeds its pieces in order to a splitter with a limit of 8 bytes, then asks for the
// rest. In the last case "1234" and "56789" make 9 bytes, over the limit before any line feed has
// come; the "0" that follows belongs to the same line and must not cause a second report, and "ok"
// after the line feed is read normally.
TEST(LineSplitter, SplitsTrimsAndReportsOverlongLinesOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> feeds;
    std::vector<std::string> lines;
    std::optional<std::string> rest;
  } cases[] = {
      {"pieces across feeds", {"{\"a\"", ":1}\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}, std::nullopt},
      {"carriage returns and spaces", {"  {}\r\n\n"}, {"{}", ""}, std::nullopt},
      {"an unterminated last line", {"x\ny"}, {"x"}, "y"},
      // The limit is 8 here: a line of exactly 8 bytes passes.
      {"a line at the limit", {"12345678\n"}, {"12345678"}, std::nullopt},
      {"a line above the limit", {"1234", "56789", "0\nok\n"}, {"<too large>", "ok"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh splitter for each case, because it carries an unfinished line from one feed to the
    // next.
    LineSplitter s(8);
    std::vector<LineSplitter::Line> lines;
    for (const auto& f : c.feeds) s.feed(f, lines);
    EXPECT_EQ(texts(lines), c.lines) << c.name;
    auto rest = s.finish();
    // When the input ended with a line feed, finish() must give nothing at all, which is not the
    // same as an empty line.
    EXPECT_EQ(rest ? std::optional<std::string>(rest->text) : std::nullopt, c.rest) << c.name;
  }
}

TEST(LineSplitter, TheDefaultLimitIs64MiB) {
  LineSplitter s;
  std::vector<LineSplitter::Line> lines;
  // 64 << 20 is 67108864 bytes, the longest line that still passes.
  std::string at_limit(std::size_t{64} << 20, 'x');
  // The line feed is not counted: 67108865 bytes go in here, yet the line is exactly at the limit.
  // The "y" in the next feed makes a line one byte too long.
  s.feed(at_limit + "\n", lines);
  s.feed(at_limit + "y\n", lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(lines[0].too_large);
  EXPECT_EQ(lines[0].text.size(), std::size_t{67108864});
  EXPECT_TRUE(lines[1].too_large);
}

// The presence of "method" decides first, then that of "id". A reply's key is JSON text, so the
// number 3 gives 3 while the string "a" keeps its quotes; a number and a string of the same digits
// therefore stay apart. Lines of the other kinds leave the key empty, as no request waits for
// them.
TEST(ClassifyLine, TellsRepliesRequestsAndNotificationsApart) {
  struct Case {
    const char* line;
    LineKind kind;
    const char* id_key;
  } cases[] = {
      {R"({"id":3,"jsonrpc":"2.0","result":{}})", LineKind::reply, "3"},
      {R"({"id":"a","error":{"code":1}})", LineKind::reply, "\"a\""},
      {R"({"jsonrpc":"2.0","result":{}})", LineKind::reply, "null"},
      {R"({"id":9,"method":"roots/list"})", LineKind::server_request, ""},
      {R"({"method":"notifications/message","params":{}})", LineKind::notification, ""},
      {"", LineKind::skipped, ""},
      {"server ready", LineKind::skipped, ""},
      {"[1,2]", LineKind::skipped, ""},
      {"{broken", LineKind::skipped, ""},
  };
  for (const auto& c : cases) {
    auto got = classify_line(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.id_key, c.id_key) << c.line;
  }
  // Both sides must build the same key: request() waits under id_key(3), and the reader looks up
  // what classify_line() found. If the two differed, no reply would reach its request.
  EXPECT_EQ(classify_line(R"({"id":3,"result":{}})").id_key, id_key(3));
}

// The id comes back as it was sent, number or string, and as null when the request had none. The
// expected texts list their members alphabetically, because nlohmann's default object type sorts
// its keys and the comparison is on dumped text.
TEST(AnswerServerRequest, RootsAndPingAreServedAndEverythingElseIsNotFound) {
  std::vector<ChildRoot> roots{{"file:///a", "a"}, {"file:///b", "b"}};
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"id":4,"method":"roots/list"})",
       R"({"id":4,"jsonrpc":"2.0","result":{"roots":[{"name":"a","uri":"file:///a"},{"name":"b","uri":"file:///b"}]}})"},
      {R"({"id":"p","method":"ping"})", R"({"id":"p","jsonrpc":"2.0","result":{}})"},
      {R"({"id":5,"method":"sampling/createMessage","params":{}})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"elicitation/create","params":{"message":"?"}})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":"no/such"})", R"({"error":{"code":-32601,"message":"Method not found"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_server_request(json::parse(c.request), roots).dump(), c.reply);
  // Without roots the list must still be an empty array, not null and not left out.
  EXPECT_EQ(answer_server_request(json::parse(R"({"id":1,"method":"roots/list"})"), {}).dump(),
            R"({"id":1,"jsonrpc":"2.0","result":{"roots":[]}})");
}

// A child that answers through a shell line, for the wire-level cases.
ChildSpec shell(std::string script) {
  ChildSpec spec;
  spec.program = "sh";
  // With -c the script comes as an argument, which leaves standard input free for the messages.
  spec.args = {"-c", std::move(script)};
  return spec;
}

// The id must be the one also handed to request(), since that is the id whose reply it waits for.
json request_of(std::int64_t id) { return {{"id", id}, {"jsonrpc", "2.0"}, {"method", "x"}, {"params", json::object()}}; }

TEST(ChildChannel, ChildrenStartWithoutOrvsSecrets) {
  testing::EnvGuard env;
  // The script first reads a line, so its answer comes only after the request was written; a reply
  // sent earlier could find nobody waiting and be dropped.
  std::string script = "read line; echo \"{\\\"id\\\":1,\\\"result\\\":{";
  auto withheld = withheld_variables();
  // With an empty list the loops below would check nothing and the test would still go through
  // them.
  ASSERT_FALSE(withheld.empty());
  // Gives a JSON member whose value the shell fills in, for example
  // \"ORV_TOKEN\":\"${ORV_TOKEN-unset}\". The form with "-" and no colon gives "unset" only when
  // the variable does not exist; one that is merely blank would give an empty text, so the test
  // tells removal from blanking.
  auto member = [](const std::string& name) {
    return "\\\"" + name + "\\\":\\\"${" + name + "-unset}\\\"";
  };
  for (std::size_t i = 0; i < withheld.size(); ++i) {
    std::string name(withheld[i]);
    env.set(name, "secret-value");
    script += (i ? "," : "") + member(name);
  }
  // The counter-check: an ordinary variable must get through, or an entirely empty environment
  // would pass as well.
  env.set("ORV_VISIBLE", "shown");
  script += "," + member("ORV_VISIBLE") + "}}\"; read line";
  auto channel = ChildChannel::start(shell(script));
  ASSERT_TRUE(channel) << channel.error().message();
  auto reply = (*channel)->request(1, request_of(1), 5s);
  ASSERT_TRUE(reply) << reply.error().message();
  for (auto name : withheld) EXPECT_EQ((*reply)["result"][std::string(name)], "unset") << name;
  EXPECT_EQ((*reply)["result"]["ORV_VISIBLE"], "shown");
  // Pins the exact names and their order, so a change to the withheld list has to be made here
  // too.
  EXPECT_EQ(std::vector<std::string_view>(withheld.begin(), withheld.end()),
            (std::vector<std::string_view>{"ORV_TOKEN", "QO_TOKEN"}));
}

// A node child that holds two requests, then sends a notification, a ping
// of its own, the second reply, a reply nobody asked for and the first
// reply; it reports the answer to its ping as a notification.
constexpr const char* kShuffler = R"JS(
const rl = require("readline").createInterface({ input: process.stdin });
const held = [];
const out = (m) => process.stdout.write(JSON.stringify(m) + "\n");
rl.on("line", (line) => {
  const m = JSON.parse(line);
  if (m.method === undefined) { out({ jsonrpc: "2.0", method: "notifications/answer", params: m }); return; }
  if (m.method === "notifications/cancelled") return;
  held.push(m);
  if (held.length < 2) return;
  out({ jsonrpc: "2.0", method: "notifications/message", params: { level: "info" } });
  out({ jsonrpc: "2.0", id: "s1", method: "ping" });
  out({ jsonrpc: "2.0", id: held[1].id, result: { for: held[1].id } });
  out({ jsonrpc: "2.0", id: 999, result: { for: 999 } });
  out({ jsonrpc: "2.0", id: held[0].id, result: { for: held[0].id } });
});
)JS";

// The script answers nothing until it holds two requests, then replies to the second one first.
// Handing out replies in order of arrival, or taking the notification, the ping or id 999 for an
// answer, would give a request the wrong "for" value.
TEST(ChildChannel, RepliesReachTheRequestsWaitingForTheirIds) {
  ChildSpec spec;
  spec.program = "node";
  spec.args = {"-e", kShuffler};
  std::mutex m;
  std::vector<json> notes;
  std::promise<void> answered;
  spec.on_notification = [&](const json& n) {
    std::lock_guard lock(m);
    notes.push_back(n);
    // A promise can be set only once and throws the second time. The script sends this
    // notification for each message without "method", which here is just the answer to its single
    // ping.
    if (n["method"] == "notifications/answer") answered.set_value();
  };
  auto channel = ChildChannel::start(std::move(spec));
  ASSERT_TRUE(channel) << channel.error().message();
  // request() blocks until its reply comes, and the child replies only after the second request,
  // so the first needs a thread of its own.
  auto first = std::async(std::launch::async, [&] { return (*channel)->request(1, request_of(1), 10s); });
  // Gives id 1 time to reach the child first. Then held[0] is id 1, and the replies come in the
  // order 2, 999, 1.
  std::this_thread::sleep_for(200ms);
  auto second = (*channel)->request(2, request_of(2), 10s);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ((*second)["result"]["for"], 2);
  auto one = first.get();
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ((*one)["result"]["for"], 1);

  // The answer to the ping goes to the child and comes back as a notification, which may be after
  // both replies have arrived.
  ASSERT_EQ(answered.get_future().wait_for(5s), std::future_status::ready);
  std::lock_guard lock(m);
  // Two notes mean that neither the replies nor the child's ping were passed to the hook.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["method"], "notifications/message");
  EXPECT_EQ(notes[1]["params"].dump(), R"({"id":"s1","jsonrpc":"2.0","result":{}})");
}

// One channel goes through all the stages in turn: a time-out, a late reply to the abandoned id,
// an overlong line, and a normal exchange that shows it is still usable.
TEST(ChildChannel, ATimeOutCancelsTheRequestAndALineAboveTheLimitFailsTheWaitingOne) {
  // Answers nothing to id 1 but notes its cancellation; answers id 2 with a
  // line above 64 MiB, id 3 normally.
  constexpr const char* script = R"JS(
const rl = require("readline").createInterface({ input: process.stdin });
const out = (m) => process.stdout.write(JSON.stringify(m) + "\n");
rl.on("line", (line) => {
  const m = JSON.parse(line);
  if (m.method === "notifications/cancelled") {
    out({ jsonrpc: "2.0", method: "notifications/seen", params: m.params });
    out({ jsonrpc: "2.0", id: 1, result: { late: true } });
  }
  else if (m.id === 2) process.stdout.write('{"id":2,"result":"' + "x".repeat(64 * 1024 * 1024) + '"}\n');
  else if (m.id === 3) out({ jsonrpc: "2.0", id: 3, result: { ok: true } });
});
)JS";
  ChildSpec spec;
  spec.program = "node";
  spec.args = {"-e", script};
  std::promise<json> cancelled;
  // Sets the promise on whatever notification comes. The script sends one per cancellation, and
  // only the first request is meant to time out.
  spec.on_notification = [&](const json& n) { cancelled.set_value(n["params"]); };
  auto channel = ChildChannel::start(std::move(spec));
  ASSERT_TRUE(channel) << channel.error().message();
  auto timed = (*channel)->request(1, request_of(1), 1s);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().message(), "Server response timed out after 1 seconds");
  EXPECT_EQ(timed.error().code(), static_cast<int>(ChannelFailure::timed_out));
  auto seen = cancelled.get_future();
  // The cancellation is seen by way of the child, which echoes its params, so it arrives some time
  // after request() has returned.
  ASSERT_EQ(seen.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(seen.get().dump(), R"({"reason":"Request timed out","requestId":1})");

  // The 64 MiB of "x" alone fill the limit, and the JSON around them takes the line over it. The
  // longer limit leaves time to move that much data, so the failure comes from the size and not
  // from the clock.
  auto big = (*channel)->request(2, request_of(2), 60s);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "message from server exceeds 64 MiB");
  // Passes only if the reader dropped the rest of the long line up to its line feed and found the
  // start of the next one.
  auto ok = (*channel)->request(3, request_of(3), 10s);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ((*ok)["result"]["ok"], true);
}

TEST(ChildChannel, ReleaseEndsAChildThatIgnoresItsInputAndSIGTERM) {
  // The loop never reads its input, so closing that does not end it, and the trap makes it ignore
  // SIGTERM. Only the last step, SIGKILL, can end it.
  auto channel = ChildChannel::start(shell("trap '' TERM; while :; do sleep 1; done"));
  ASSERT_TRUE(channel) << channel.error().message();
  const std::uint32_t pid = (*channel)->pid();
  EXPECT_TRUE((*channel)->running());
  auto listed = process::child_pids();
  EXPECT_NE(std::find(listed.begin(), listed.end(), pid), listed.end());

  auto started = std::chrono::steady_clock::now();
  (*channel)->release();
  auto took = std::chrono::steady_clock::now() - started;
  // At least 2 s, the time the child gets to end by itself once its input is closed; the upper
  // bound leaves room for the signals that follow.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 6s);
  EXPECT_FALSE(process_alive(pid));
  EXPECT_FALSE((*channel)->running());
  listed = process::child_pids();
  EXPECT_EQ(std::find(listed.begin(), listed.end(), pid), listed.end());
  EXPECT_EQ((*channel)->request(5, request_of(5), 1s).error().message(), "Server closed connection");
}

// Two threads meet here: send() is stuck in its write when release() is called. If release()
// waited for that write to finish before it ended the child, it would be held up for as long as
// the child sleeps.
TEST(ChildChannel, ReleaseEndsAChildThatStoppedReadingWhileAWriteToItIsBlocked) {
  auto channel = ChildChannel::start(shell("sleep 30"));
  ASSERT_TRUE(channel) << channel.error().message();
  const std::uint32_t pid = (*channel)->pid();
  // Far more than a pipe holds: the write blocks until the child is gone.
  auto writer = std::async(std::launch::async,
                           [&] { return (*channel)->send(json{{"big", std::string(std::size_t{1} << 20, 'x')}}); });
  // Makes sure the write really is blocked before the release starts; otherwise the test would
  // prove nothing.
  ASSERT_EQ(writer.wait_for(300ms), std::future_status::timeout);
  auto started = std::chrono::steady_clock::now();
  (*channel)->release();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
  // The child's end must free the blocked writer as well, and its send() must report a failure
  // instead of success.
  ASSERT_EQ(writer.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(writer.get());
  EXPECT_FALSE(process_alive(pid));
}

TEST(ChildChannel, AClosedChildFailsWithTheLast4KiBOfItsStandardErrorUncut) {
  // 6001 bytes of two-byte characters and an "x": the last 4096 bytes begin
  // inside a character, which is left out.
  ChildSpec spec;
  spec.program = "node";
  // The child waits for the request before it writes, so the request counts as delivered. It exits
  // from the callback of the write, when the text has been handed over, so no part of it is lost.
  spec.args = {"-e",
               "process.stdin.once('data', () => process.stderr.write('\\u00e9'.repeat(3000) + 'x', () => "
               "process.exit(0)))"};
  auto channel = ChildChannel::start(std::move(spec));
  ASSERT_TRUE(channel) << channel.error().message();
  auto r = (*channel)->request(1, request_of(1), 10s);
  ASSERT_FALSE(r);
  std::string tail;
  // The last 4096 bytes are the "x", 2047 whole characters (4094 bytes) and one stray second byte.
  // That byte is dropped and not shown as U+FFFD, which leaves 4095 bytes.
  for (int i = 0; i < 2047; ++i) tail += "\xC3\xA9";
  tail += "x";
  // The error must already hold the full tail, although standard error and standard output arrive
  // through separate pipes.
  EXPECT_EQ(r.error().message(), "Server closed connection\n--- MCP server stderr (tail) ---\n" + tail);
  EXPECT_EQ(r.error().code(), static_cast<int>(ChannelFailure::closed));
  EXPECT_EQ((*channel)->stderr_tail(), tail);
  EXPECT_FALSE((*channel)->running());
}

// A caller may send a request again only when the server cannot have got
// it: the channel tells a request it never wrote from one whose reply was
// lost.
TEST(ChildChannel, ARequestNeverWrittenIsToldFromOneWhoseReplyWasLost) {
  // Closes its input and lives on: the write of the next request fails.
  ChildSpec deaf;
  deaf.program = "node";
  // (destroying the stream leaves descriptor 0 open: it is closed too).
  deaf.args = {"-e",
               "process.stdin.destroy(); setImmediate(() => require('fs').closeSync(0)); "
               "setTimeout(() => {}, 30000)"};
  auto channel = ChildChannel::start(std::move(deaf));
  ASSERT_TRUE(channel) << channel.error().message();
  // Gives node time to start and close its input. A request written earlier would still fit in the
  // pipe and count as sent.
  std::this_thread::sleep_for(300ms);
  auto unsent = (*channel)->request(1, request_of(1), 5s);
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error().code(), static_cast<int>(ChannelFailure::unsent));
  // Only the beginning is compared, as a stderr section may follow when the child wrote something
  // there.
  EXPECT_TRUE(unsent.error().message().starts_with("Server closed connection"));
  (*channel)->release();

  // Reads the request and exits without a reply: the reply was lost.
  ChildSpec reader;
  reader.program = "node";
  reader.args = {"-e", "process.stdin.once('data', () => process.exit(0))"};
  auto second = ChildChannel::start(std::move(reader));
  ASSERT_TRUE(second) << second.error().message();
  auto lost = (*second)->request(1, request_of(1), 10s);
  ASSERT_FALSE(lost);
  // The request was written whole, so the server may have acted on it; the code must not suggest
  // that sending it again is harmless.
  EXPECT_EQ(lost.error().code(), static_cast<int>(ChannelFailure::closed));
  // Once closed, nothing more is written: a later request is unsent.
  auto after = (*second)->request(2, request_of(2), 1s);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code(), static_cast<int>(ChannelFailure::unsent));
}

TEST(ChildChannel, AProgramThatCannotStartFailsWithTheSystemsReason) {
  ChildSpec spec;
  // A path with a slash is not looked up on PATH, so the result does not depend on the machine's
  // PATH.
  spec.program = "/nonexistent/mcp-server";
  auto channel = ChildChannel::start(spec);
  ASSERT_FALSE(channel);
  // The system's text is looked for in the whole chain, since it may be the cause below the outer
  // message.
  EXPECT_NE(channel.error().chain().find("No such file or directory"), std::string::npos)
      << channel.error().chain();
}

}  // namespace
}  // namespace orv::mcp_client
