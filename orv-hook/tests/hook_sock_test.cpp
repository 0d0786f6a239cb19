// `orv-hook sock …` played as the assistant plays it: event JSON on
// standard input, the answer read from standard output, against a scripted
// stand-in listening where the daemon would, or against nothing at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/orv_binary.h"
#include "support/temp_dir.h"
#include "support/unix_listener.h"

namespace orv::hook {
namespace {

namespace fs = std::filesystem;
using orv::testing::RunOptions;
using orv::testing::RunResult;
using orv::testing::TempDir;
using Clock = std::chrono::steady_clock;

// Runs the built hook once or more per test in a temporary folder, then compares its output byte
// for byte and inspects the log and buffer files it left. The helpers here build the expected
// answers, Project supplies the folder, and StandIn plays the daemon by handing out scripted
// replies in connection order. A test without a StandIn has no socket to reach and so takes the
// degraded path. Where both are used, Project comes first, because the socket lies in its state
// folder and must go before the folder does.
const std::string kNotice =
    "### orv Memory: DEGRADED (reason: {})\n"
    "The memory daemon was unreachable this turn, so NO memories were injected. This is NOT the "
    "same as \"no relevant memories exist\" \u2014 saved context may be missing. The prompt was "
    "buffered for later extraction.\n"
    "RECOVER FIRST: if this turn may depend on saved context, re-query memory yourself NOW \u2014 "
    "Bash: `./orv-core mem search \"<topic>\" --json`; tools: call orv-recall `search_memory` with "
    "{\"query\":\"<topic>\"}. The daemon often recovers within seconds. Only if the re-query also "
    "fails: tell the user memory was degraded rather than asserting you have no record of "
    "something.";

// Works on a copy, so the shared template keeps its placeholder. The first "{}" is the one in the
// heading: notice("timeout") begins "### orv Memory: DEGRADED (reason: timeout)". A template
// without a placeholder would make replace throw.
std::string notice(const std::string& reason) {
  std::string text = kNotice;
  return text.replace(text.find("{}"), 2, reason);
}

// dump() writes sorted keys without spaces, so the result can be compared as a string. An empty
// context still gives the full envelope, with "additionalContext":"" inside it.
std::string answer(const std::string& context) {
  return nlohmann::json{{"hookSpecificOutput",
                         {{"additionalContext", context}, {"hookEventName", "UserPromptSubmit"}}}}
      .dump();
}

// A file that cannot be opened reads as an empty string, so a comparison with "" does not tell a
// missing file from an empty one.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Expects one JSON document per line. A missing file gives an empty vector, while a blank or
// malformed line throws and fails the test.
std::vector<nlohmann::json> records(const fs::path& path) {
  std::vector<nlohmann::json> out;
  std::istringstream lines(read(path));
  for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// The structure starts zeroed, so a failed stat gives mode 0 and the permission checks fail rather
// than read garbage.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// A project folder with its state folder and workspace, the way the daemon
// leaves them.
struct Project {
  TempDir dir;
  fs::path root = dir.path();
  fs::path state = root / ".orv";
  // Makes the workspace but not the logs folder, so a logs folder found later was made by the
  // hook.
  Project() { fs::create_directories(state / "workspace"); }

  // Runs the hook to its end and returns its output and exit code. Without a cwd it runs in the
  // project root.
  RunResult hook(const std::vector<std::string>& args, const std::string& input,
                 std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                 std::optional<fs::path> cwd = std::nullopt) {
    RunOptions options;
    options.program = ORV_HOOK_BIN;
    options.cwd = cwd.value_or(root);
    options.input = input;
    options.env = std::move(env);
    return orv::testing::run_orv(args, options);
  }
  // Empty when the hook logged nothing, since a missing file reads as no records.
  std::vector<nlohmann::json> degraded() { return records(state / "logs" / "hook-degraded.jsonl"); }
};

// Listens on the project's daemon socket and answers each connection with
// the next scripted line; an empty line means: accept, read, never answer.
class StandIn {
 public:
  StandIn(const fs::path& socket, std::deque<std::string> replies)
      : replies_(std::move(replies)), listener_(socket, 8, [this](int fd) { serve(fd); }) {}
  // Returns a copy taken under the lock, because connections are served while the test's own
  // thread waits for the hook.
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Handles one connection: reads one line, records it, takes the next reply and closes. Two
  // recorded requests therefore mean that the hook connected twice.
  void serve(int fd) {
    const std::string line = orv::testing::read_first_line(fd);
    std::string reply;
    {
      // The lock covers just the shared queues. Held during the silent wait below, it would block
      // requests() until the listener stopped.
      std::lock_guard lock(mu_);
      // Recorded before the reply is written, so a hook run that got its answer has its request in
      // the list already.
      requests_.push_back(line);
      // Once the script runs out, the reply stays empty and the connection is treated like a
      // scripted silence.
      if (!replies_.empty()) {
        reply = replies_.front();
        replies_.pop_front();
      }
    }
    // The descriptor stays open while waiting. Closing it would show the hook an end of input
    // instead of a daemon that says nothing.
    if (reply.empty()) {
      while (!listener_.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      reply += "\n";
      (void)!::write(fd, reply.data(), reply.size());
    }
    ::close(fd);
  }

  std::mutex mu_;
  std::deque<std::string> replies_;
  std::vector<std::string> requests_;
  // Declared last because its callback uses the members above: they are built before a connection
  // can arrive, and the listener is destroyed before them.
  orv::testing::UnixListener listener_;
};

// Kept as text rather than a JSON object, because the request tests expect these exact characters
// inside hook_json.
const std::string kEvent = R"({"prompt":"remember the tea order","session_id":"s1"})";

TEST(HookSock, NoDaemonDegradesLogsAndBuffersThePrompt) {
  Project p;
  const RunResult r = p.hook({"sock", "prompt"}, kEvent);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, answer(notice("no-socket")));
  EXPECT_EQ(r.err, "");
  const auto logged = p.degraded();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["cmd"], "prompt");
  EXPECT_EQ(logged[0]["reason"], "no-socket");
  EXPECT_EQ(logged[0]["err"], "No such file or directory (os error 2)");
  EXPECT_GT(logged[0]["ts"].get<long>(), 1700000000);
  // Just the prompt is kept, as a user message on a line of its own; the event's session_id is not
  // carried over.
  EXPECT_EQ(read(p.state / "workspace" / ".prompt_buffer"),
            "{\"content\":\"remember the tea order\",\"role\":\"user\"}\n");
  EXPECT_EQ(mode_of(p.state / "logs"), 0700u);
  EXPECT_EQ(mode_of(p.state / "logs" / "hook-degraded.jsonl"), 0600u);
  EXPECT_EQ(mode_of(p.state / "workspace" / ".prompt_buffer"), 0600u);
}

TEST(HookSock, DegradedPromptsTakeTheLastUserMessageOrNothing) {
  struct Case {
    std::string input;
    std::string buffered;
  };
  // In the first row the empty prompt falls back to the messages, and "second" wins over both the
  // earlier user message and the later assistant one. The nesting rows straddle the limit: 1
  // object + 255 arrays = 256 levels is accepted, and 1 + 256 = 257 is refused, so nothing is
  // buffered.
  const Case cases[] = {
      {R"({"prompt":"","messages":[{"role":"user","content":"first"},{"role":"user","content":"second"},{"role":"assistant","content":"reply"}]})",
       "{\"content\":\"second\",\"role\":\"user\"}\n"},
      {"not json at all", ""},
      // nested past 256 (the event object is one level) is bad JSON too
      {"{\"prompt\":\"deep\",\"x\":" + std::string(255, '[') + std::string(255, ']') + "}",
       "{\"content\":\"deep\",\"role\":\"user\"}\n"},
      {"{\"prompt\":\"deep\",\"x\":" + std::string(256, '[') + std::string(256, ']') + "}", ""},
      {"", ""},
      {R"({"messages":[{"role":"assistant","content":"only me"}]})", ""},
  };
  for (const Case& c : cases) {
    // A new project per row, so a line buffered by one row cannot show up in the next.
    Project p;
    const RunResult r = p.hook({"sock", "prompt"}, c.input);
    EXPECT_EQ(r.out, answer(notice("no-socket"))) << c.input;
    EXPECT_EQ(read(p.state / "workspace" / ".prompt_buffer"), c.buffered) << c.input;
  }
}

// A degraded flush has no notice to print and no prompt to save, so its log record is the trace
// checked here.
TEST(HookSock, DegradedFlushPrintsNothingAndStillLogs) {
  Project p;
  const RunResult r = p.hook({"sock", "flush"}, R"({"session_id":"s1"})");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  const auto logged = p.degraded();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["cmd"], "flush");
  EXPECT_EQ(logged[0]["reason"], "no-socket");
  EXPECT_FALSE(fs::exists(p.state / "workspace" / ".prompt_buffer"));
}

TEST(HookSock, RequestFormsFollowInputAndTurnId) {
  Project p;
  // The replies are used up in order, one per run below, so adding or moving a run means changing
  // this list too.
  StandIn daemon(p.state / "daemon.sock",
                 {R"({"ok":true,"data":{"additional_context":"ctx"}})", R"({"ok":true,"data":{}})",
                  R"({"ok":true,"data":{"additional_context":"x"}})"});
  RunResult r = p.hook({"sock", "prompt"}, kEvent);
  EXPECT_EQ(r.out, answer("ctx"));
  r = p.hook({"sock", "prompt"}, "");
  // A successful reply without additional_context gives an empty context. It does not count as
  // degraded, as the missing log at the end confirms.
  EXPECT_EQ(r.out, answer(""));
  r = p.hook({"sock", "prompt"}, kEvent, {{"ORV_TURN_ID", "turn-7"}});
  EXPECT_EQ(r.out, answer("x"));
  const auto sent = daemon.requests();
  ASSERT_EQ(sent.size(), 3u);
  // hook_json holds the event as an escaped string, not as a nested object, so the daemon receives
  // the input unchanged.
  EXPECT_EQ(sent[0], nlohmann::json({{"cmd", "prompt"}, {"payload", {{"hook_json", kEvent}}}}).dump() + "\n");
  // Empty input drops the payload key altogether instead of sending an empty one.
  EXPECT_EQ(sent[1], "{\"cmd\":\"prompt\"}\n");
  EXPECT_EQ(sent[2], nlohmann::json({{"cmd", "prompt"},
                                     {"payload", {{"hook_json", kEvent}, {"turn_id", "turn-7"}}}})
                             .dump() +
                         "\n");
  EXPECT_FALSE(fs::exists(p.state / "logs" / "hook-degraded.jsonl"));
}

TEST(HookSock, FailedRepliesAreClassifiedAndLogged) {
  struct Case {
    std::string reply;
    std::string reason;
    std::optional<std::string> err;  // nothing: the parser's own words
  };
  const std::string long_error(400, 'e');
  // The string "true" does not count as a true ok. A missing error becomes "unknown error", but an
  // empty one stays empty, and 400 characters are cut to 300. Text after a complete JSON object
  // makes the whole reply an error, even though ok is true.
  const Case cases[] = {
      {R"({"ok":"true"})", "daemon-error", "unknown error"},
      {R"({"ok":false})", "daemon-error", "unknown error"},
      {R"({"ok":false,"error":""})", "daemon-error", ""},
      {nlohmann::json{{"ok", false}, {"error", long_error}}.dump(), "daemon-error", std::string(300, 'e')},
      {R"({"ok":true} trailing)", "daemon-error", std::nullopt},
  };
  for (const Case& c : cases) {
    Project p;
    StandIn daemon(p.state / "daemon.sock", {c.reply});
    const RunResult r = p.hook({"sock", "prompt"}, kEvent);
    EXPECT_EQ(r.out, answer(notice(c.reason))) << c.reply;
    const auto logged = p.degraded();
    ASSERT_EQ(logged.size(), 1u) << c.reply;
    if (c.err) {
      EXPECT_EQ(logged[0]["err"], *c.err) << c.reply;
    }
    // A single request shows that these failures are not retried, unlike the busy reply.
    EXPECT_EQ(daemon.requests().size(), 1u) << c.reply;
  }
}

// An incomplete recall takes both paths: the partial context still reaches the assistant, and a
// record is logged with its reason taken from the reply's recall_degraded field.
TEST(HookSock, RecallDegradedIsAnsweredAndLogged) {
  Project p;
  StandIn daemon(p.state / "daemon.sock",
                 {R"({"ok":true,"data":{"additional_context":"partial","recall_degraded":"search-budget"}})"});
  const RunResult r = p.hook({"sock", "prompt"}, kEvent);
  EXPECT_EQ(r.out, answer("partial"));
  const auto logged = p.degraded();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["reason"], "search-budget");
  EXPECT_EQ(logged[0]["err"], "daemon answered; recall incomplete");
}

TEST(HookSock, ABusyDaemonIsAskedOnceMoreAfter200ms) {
  Project p;
  StandIn daemon(p.state / "daemon.sock", {R"({"ok":false,"error":"daemon busy"})",
                                            R"({"ok":true,"data":{"additional_context":"late"}})"});
  const auto t0 = Clock::now();
  const RunResult r = p.hook({"sock", "prompt"}, kEvent);
  // A lower bound alone: it proves the pause before the second try without failing on a slow
  // machine.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_EQ(r.out, answer("late"));
  EXPECT_EQ(daemon.requests().size(), 2u);
}

TEST(HookSock, ASilentDaemonTimesOutAfterFiveSeconds) {
  Project p;
  StandIn daemon(p.state / "daemon.sock", {""});
  const auto t0 = Clock::now();
  const RunResult r = p.hook({"sock", "prompt"}, kEvent);
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, std::chrono::seconds(5));
  // The margin of two seconds leaves room for starting the process and writing the log, yet a
  // second wait of five seconds would exceed it.
  EXPECT_LT(took, std::chrono::seconds(7));
  EXPECT_EQ(r.out, answer(notice("timeout")));
  EXPECT_EQ(daemon.requests().size(), 1u);
  // at() throws when nothing was logged, where plain indexing of an empty vector would be
  // undefined.
  EXPECT_EQ(p.degraded().at(0)["reason"], "timeout");
}

TEST(HookSock, StaleBootstrappingMarkerGoesEvenWithoutADaemon) {
  Project p;
  std::ofstream(p.state / "workspace" / ".bootstrapping") << "x";
  const RunResult r = p.hook({"sock", "prompt"}, kEvent, {{"DEBUG", "1"}});
  EXPECT_FALSE(fs::exists(p.state / "workspace" / ".bootstrapping"));
  // Searches for the line instead of comparing the whole of standard error, so other debug output
  // does not matter.
  EXPECT_NE(r.err.find("[orv-hook sock] cleared stale .bootstrapping marker (its writer was retired)\n"),
            std::string::npos)
      << r.err;
}

TEST(HookSock, QoStateFolderIsUsedWhenOnlyItExists) {
  // Project is not used here because its constructor would create .orv, and this case needs .qo to
  // be the one state folder present.
  TempDir dir;
  fs::create_directories(dir.path() / ".qo" / "workspace");
  RunOptions options;
  options.program = ORV_HOOK_BIN;
  options.cwd = dir.path();
  options.input = kEvent;
  const RunResult r = orv::testing::run_orv({"sock", "prompt"}, options);
  EXPECT_EQ(r.out, answer(notice("no-socket")));
  EXPECT_TRUE(fs::exists(dir.path() / ".qo" / "workspace" / ".prompt_buffer"));
  EXPECT_FALSE(fs::exists(dir.path() / ".orv"));
}

// An assistant opened in a folder of the project reaches the project's
// daemon, and nothing of the hook's lands in that folder.
TEST(HookSock, FromASubfolderTheProjectsDaemonAnswers) {
  Project p;
  const fs::path deep = p.root / "src" / "deep";
  fs::create_directories(deep);
  StandIn daemon(p.state / "daemon.sock", {R"({"ok":true,"data":{"additional_context":"from the project"}})"});
  const RunResult r = p.hook({"sock", "prompt"}, kEvent, {{"HOME", (p.root / "home").string()}}, deep);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, answer("from the project"));
  // The request count shows that the answer came through the socket in the project root, two
  // levels above the working folder.
  EXPECT_EQ(daemon.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(deep / ".orv"));
  EXPECT_FALSE(fs::exists(p.root / "src" / ".orv"));
}

// The hook may be the first to make the state folder (a degraded turn's
// log); then the folder keeps itself out of commits. One it finds is left
// as it is.
TEST(HookSock, AStateFolderTheHookMakesIgnoresEverythingInIt) {
  // A bare folder, so that the hook itself has to create .orv.
  TempDir dir;
  RunOptions options;
  options.program = ORV_HOOK_BIN;
  options.cwd = dir.path();
  options.input = kEvent;
  const RunResult r = orv::testing::run_orv({"sock", "prompt"}, options);
  EXPECT_EQ(r.out, answer(notice("no-socket")));
  ASSERT_TRUE(fs::exists(dir.path() / ".orv" / "logs" / "hook-degraded.jsonl"));
  EXPECT_EQ(read(dir.path() / ".orv" / ".gitignore"), "*\n");

  Project p;
  (void)p.hook({"sock", "prompt"}, kEvent);
  // Proves that the hook wrote into the existing folder during this run; otherwise the missing
  // .gitignore could just mean that it did nothing.
  ASSERT_TRUE(fs::exists(p.state / "logs" / "hook-degraded.jsonl"));
  EXPECT_FALSE(fs::exists(p.state / ".gitignore"));
}

}  // namespace
}  // namespace orv::hook
