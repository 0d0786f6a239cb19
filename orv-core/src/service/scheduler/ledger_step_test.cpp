// The heartbeat's ledger step against real ledgers and real git
// repositories: the two blocks byte for byte, the switches, the git head and
// its time limit, and the keyword and commit rules.
#include "scheduler/ledger_step.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/bounded_run.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "task_ledger/task_ledger.h"
#include "util/json_instances.h"

namespace orv::scheduler {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The step ends this header with one newline and puts "\n- " before each task. The constant takes
// in the first of those newlines, so a test goes on with "- first task" and writes "\n- " itself
// before a later one. It fits only where at least one task is shown.
constexpr char kTracked[] =
    "\n\n## Currently Tracked Tasks (authoritative \u2014 your job is to UPDATE, not regenerate)\n"
    "\n"
    "These tasks are already in the ledger. For each one, do ONE of:\n"
    "- Leave it as-is (omit from your response) \u2014 it stays tracked\n"
    "- Mark it done by echoing with `- [x] **Title**` if you have CLEAR evidence of completion\n"
    "- Add a note with new info if the situation has changed\n"
    "\n"
    "ONLY emit `- [ ] **NewTitle**` checkboxes for GENUINELY NEW items not in this list.\n"
    "\n";

// The step's header has no newline at its end; "\n\n" comes before each candidate. The first such
// pair is part of this constant, so a second candidate in an expected text needs its own blank
// line.
constexpr char kCandidates[] =
    "\n\n## Candidate Auto-Closes (git grep evidence \u2014 confirm before marking done)\n"
    "\n"
    "The following open tasks have matching recent git commits. If the work is clearly "
    "complete, echo them as `- [x] **Title** \u2014 closed via git`. If uncertain, leave open.\n"
    "\n";

// The tests hand their switches to inject_task_ledger_with, because the process-wide ones are
// fixed at first use and could not vary from test to test.
const LedgerSwitches kInjectOnly{.inject_ledger = true, .auto_close_grep = false};
const LedgerSwitches kGrepOnly{.inject_ledger = false, .auto_close_grep = true};
const LedgerSwitches kBoth{.inject_ledger = true, .auto_close_grep = true};
const LedgerSwitches kNeither{.inject_ledger = false, .auto_close_grep = false};

// A project folder of its own for each test, with the workspace made but no repository. Tests call
// init_repo themselves, so the case of a folder without git stays reachable.
class LedgerStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // Commits made here must not depend on the machine's git settings.
    env_.set("GIT_CONFIG_NOSYSTEM", "1");
    // An empty global configuration also means no user name or address, and git refuses to commit
    // without them; the four variables below supply both.
    env_.set("GIT_CONFIG_GLOBAL", "/dev/null");
    env_.set("GIT_AUTHOR_NAME", "Test");
    env_.set("GIT_AUTHOR_EMAIL", "test@example.invalid");
    env_.set("GIT_COMMITTER_NAME", "Test");
    env_.set("GIT_COMMITTER_EMAIL", "test@example.invalid");
    // Debug lines go to stderr, which one test compares byte for byte, so a DEBUG inherited from
    // the caller must not leak in.
    env_.set("DEBUG", nullptr);
    // A temporary folder inside some repository must not count as one.
    env_.set("GIT_CEILING_DIRECTORIES", tmp_.path().c_str());
    // This also makes root_, which has to exist before git can be started in it.
    fs::create_directories(workspace_);
  }

  // Runs git in the root; its standard output.
  std::string git(std::vector<std::string> args) {
    process::SpawnOptions options;
    // Git takes -c only ahead of the subcommand, so the caller's arguments are put after it.
    options.argv = {"git", "-c", "commit.gpgsign=false"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = root_;
    options.in = process::Stdio::null;
    auto ran = process::run_bounded(std::move(options), {});
    // EXPECT and not ASSERT, since ASSERT returns without a value and this method has one to give.
    // A failed run is recorded and the test goes on. The message reads args[0], so pass at least
    // the subcommand.
    EXPECT_TRUE(ran && ran->status.success()) << args[0] << (ran ? ran->err : "");
    return ran ? ran->out : std::string{};
  }
  void init_repo() { git({"init", "-q"}); }
  // Commits `message` and returns the line `git log --oneline` shows for it.
  std::string commit(const std::string& message) {
    // The step looks only at ids and messages, so empty commits are enough and no files need
    // changing.
    git({"commit", "-q", "--allow-empty", "-m", message});
    // The line is asked of git because the id in it is new on every run and git picks the length
    // of its short form.
    std::string line = git({"log", "--oneline", "-1"});
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  std::string head() {
    // Asked of git directly and not through git_head, so that it can serve as the expected value
    // for git_head.
    std::string id = git({"rev-parse", "HEAD"});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }

  void put_ledger(const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the step reads it. A second call replaces the whole text, and the text need not be
    // JSON.
    std::ofstream(workspace_ / "task_ledger.json", std::ios::binary) << text;
  }
  void put_tasks(const json& tasks) { put_ledger(json{{"tasks", tasks}}.dump()); }
  void put_last_head(const std::string& id) {
    // previous_head reads git_head from this file; when it equals the current head, the step looks
    // for no candidates.
    std::ofstream(workspace_ / "heartbeat_last.json") << json{{"git_head", id}, {"run_count", 3}};
  }

  // The default prompt is a plain marker: a result equal to "PROMPT" proves that neither block was
  // added.
  LedgerInjection inject(const LedgerSwitches& switches, std::string_view prompt = "PROMPT") {
    return inject_task_ledger_with(switches, prompt, root_);
  }

  orv::testing::EnvGuard env_;
  orv::testing::TempDir tmp_;
  // Members are initialised in the order they are declared, so tmp_ must stay above root_, and
  // root_ above workspace_.
  fs::path root_ = tmp_.path() / "project";
  fs::path workspace_ = root_ / ".orv" / "workspace";
};

// A braced list of pairs that start with a string becomes a JSON object. The callers wrap these in
// json::array so that the list of tasks stays an array, even with a single task.
json open_task(const std::string& text) { return {{"text", text}, {"status", "open"}}; }

TEST_F(LedgerStep, TrackedTasksBlockListsOpenTasksInLedgerOrder) {
  // Two of the five entries may show. "done" is closed, "Open" is not the exact status word, and a
  // text that is a number is passed over without spoiling the tasks around it.
  put_tasks(json::array({open_task("- [ ] **Renew passport** by June"),
                         {{"text", "Old thing"}, {"status", "done"}},
                         {{"text", "Capital"}, {"status", "Open"}},
                         {{"text", 7}, {"status", "open"}},
                         open_task("Call Bob: invoices")}));
  const auto got = inject(kInjectOnly);
  // The task text is shown as stored, so a text with its own checkbox gets a second dash: "- - [ ]
  // ...".
  EXPECT_EQ(got.prompt, std::string("PROMPT") + kTracked +
                            "- - [ ] **Renew passport** by June\n"
                            "- Call Bob: invoices");
  // Titles are normalised where the prompt is not: the bold part alone gives "renew passport", and
  // "Call Bob: invoices" is cut at the colon and lowered to "call bob".
  EXPECT_EQ(got.titles, (std::vector<std::string>{"renew passport", "call bob"}));
  EXPECT_FALSE(fs::exists(workspace_ / ".task_ledger.lock"));
}

TEST_F(LedgerStep, NoBlockWithoutOpenTasksOrWithBothSwitchesOff) {
  // No ledger at all.
  auto got = inject(kBoth);
  EXPECT_EQ(got.prompt, "PROMPT");
  EXPECT_TRUE(got.titles.empty());

  // Every task done, both switches on, even in a repository with news.
  init_repo();
  // This commit would match the task below if it were open, so the missing block can only come
  // from its "done" status.
  commit("Fixed gateway timeout");
  put_tasks(json::array({{{"text", "**Gateway Timeout**"}, {"status", "done"}}}));
  got = inject(kBoth);
  EXPECT_EQ(got.prompt, "PROMPT");
  EXPECT_TRUE(got.titles.empty());

  // Both off: the ledger is not even read (an unreadable one would be kept
  // aside by a read).
  put_ledger("not json");
  // The newline at the end shows that the prompt comes back byte for byte, not trimmed.
  got = inject(kNeither, "P\n");
  EXPECT_EQ(got.prompt, "P\n");
  EXPECT_TRUE(got.titles.empty());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(workspace_)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"task_ledger.json"});
}

TEST_F(LedgerStep, CandidateFromAFixingCommitFollowsTheTrackedBlock) {
  init_repo();
  // It has a completion word, "Add", but no keyword of either task, so it must not turn up as
  // evidence.
  commit("Add login page");
  const std::string fixed = commit("Fixed gateway timeout");
  // The short id may be longer than seven digits, hence the open upper bound.
  ASSERT_TRUE(std::regex_match(fixed, std::regex("[0-9a-f]{7,} Fixed gateway timeout"))) << fixed;
  put_tasks(json::array({open_task("**Gateway Timeout**"), open_task("Water the plants")}));

  const auto got = inject(kBoth);
  // Four asterisks are right here: candidates_block wraps the stored text in ** and this text
  // already carries its own pair. The title "gateway timeout" gives the keywords "gateway" and
  // "timeout", and "Fixed" is the completion word.
  EXPECT_EQ(got.prompt, std::string("PROMPT") + kTracked +
                            "- **Gateway Timeout**\n"
                            "- Water the plants" +
                            kCandidates +
                            "****Gateway Timeout****\n"
                            "Evidence commits:\n"
                            "  - " +
                            fixed);
  EXPECT_EQ(got.titles, (std::vector<std::string>{"gateway timeout", "water the plants"}));

  // With ledger injection off the candidates stand alone and no titles come
  // back.
  const auto alone = inject(kGrepOnly);
  EXPECT_EQ(alone.prompt, std::string("PROMPT") + kCandidates +
                              "****Gateway Timeout****\nEvidence commits:\n  - " + fixed);
  EXPECT_TRUE(alone.titles.empty());
}

TEST_F(LedgerStep, CandidatesAreSeparatedAndHoldAtMostTheThreeNewestCommits) {
  init_repo();
  std::vector<std::string> lines;
  // Five commits match but the search stops at three. The log runs newest first, so parts 5, 4 and
  // 3 are kept, which are lines[4], lines[3] and lines[2]. Commits within one second keep this
  // order, because in a single line of history a child is listed before its parent.
  for (int i = 1; i <= 5; ++i)
    lines.push_back(commit("Fixed backup script part " + std::to_string(i)));
  // "deployed:" counts in spite of its colon, and "Invoice-Mailer" matches the keywords "invoice"
  // and "mailer" in another letter case.
  const std::string deploy = commit("deployed: the Invoice-Mailer");
  commit("Invoice mailer notes");  // no completion word
  put_tasks(json::array({open_task("- [ ] **Backup script** nightly"),
                         open_task("__Invoice mailer__"), open_task("Tidy desk")}));

  const auto got = inject(kGrepOnly);
  // Candidates follow the ledger, not the dates: the backup task comes first although the mailer
  // commit is newer. "Tidy desk" matches no commit and is left out.
  EXPECT_EQ(got.prompt, std::string("PROMPT") + kCandidates +
                            "**- [ ] **Backup script** nightly**\n"
                            "Evidence commits:\n"
                            "  - " +
                            lines[4] +
                            "\n"
                            "  - " +
                            lines[3] +
                            "\n"
                            "  - " +
                            lines[2] +
                            "\n"
                            "\n"
                            "**__Invoice mailer__**\n"
                            "Evidence commits:\n"
                            "  - " +
                            deploy);
}

TEST_F(LedgerStep, CandidatesNeedAHeadThatMoved) {
  put_tasks(json::array({open_task("**Gateway Timeout**")}));
  // Not a repository: no head, no candidates.
  fs::create_directories(root_);
  // git rev-parse fails here because the ceiling set in SetUp keeps git from searching the folders
  // above.
  EXPECT_EQ(inject(kGrepOnly).prompt, "PROMPT");

  init_repo();
  commit("Fixed gateway timeout");
  // The stored head is now the current one, so the step must stop before it reads the log, even
  // though the commit matches the task.
  put_last_head(head());
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(inject(kGrepOnly).prompt, "PROMPT");
  // Comparing the whole of stderr also shows that the later "commits vs open tasks" line was not
  // reached.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[auto-close] HEAD unchanged (" + head().substr(0, 8) + "\u2026), skipping grep\n");

  // A stored head that differs, or a state file that is not JSON, lets the
  // block through.
  const std::string old_head = head();
  // The step only reads the state file, so the stored head is still the old one and this commit
  // makes the two differ.
  const std::string line = commit("Fixed gateway timeout again");
  ::testing::internal::CaptureStderr();
  EXPECT_NE(inject(kGrepOnly).prompt.find("  - " + line), std::string::npos);
  // The 2 is the number of recent commits looked at, not of matches; the heads run from the stored
  // one to the current one.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[auto-close] 2 commits vs 1 open tasks (" +
                                                          old_head.substr(0, 8) + "\u2026\u2192" +
                                                          head().substr(0, 8) + "\u2026)\n");
  // With no readable state previous_head is empty, which cannot equal a commit id, so the search
  // goes ahead.
  std::ofstream(workspace_ / "heartbeat_last.json") << "{torn";
  env_.set("DEBUG", nullptr);
  EXPECT_NE(inject(kGrepOnly).prompt.find(kCandidates), std::string::npos);
}

TEST_F(LedgerStep, ALedgerLockedTooLongLeavesTheBlocksOut) {
  put_tasks(json::array({open_task("Something")}));
  // Nobody releases this lock, so the read of the ledger has to give up by itself. The test
  // therefore takes five seconds or more.
  std::ofstream(workspace_ / ".task_ledger.lock") << "999999\n";
  const auto started = std::chrono::steady_clock::now();
  const auto got = inject(kBoth);
  EXPECT_EQ(got.prompt, "PROMPT");
  EXPECT_TRUE(got.titles.empty());
  // The lower bound tells a real wait for the lock from a read that failed at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(fs::exists(workspace_ / ".task_ledger.lock"));  // not ours to remove
}

TEST_F(LedgerStep, GitHeadIsTheTrimmedCommitId) {
  EXPECT_TRUE(git_available());
  fs::create_directories(root_);
  EXPECT_EQ(git_head(root_), std::nullopt);  // not a repository
  init_repo();
  // After init, HEAD names a branch that has no commit yet, so rev-parse exits with an error and
  // there is no head, not an empty one.
  EXPECT_EQ(git_head(root_), std::nullopt);  // no commit yet
  commit("first");
  const auto id = git_head(root_);
  ASSERT_TRUE(id);
  // Forty hex digits are a full SHA-1 id. regex_match covers the whole string, so a newline left
  // at the end would fail.
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{40}"))) << *id;
  EXPECT_EQ(*id, head());
}

TEST_F(LedgerStep, GitThatOverrunsTenSecondsCountsAsFailedAndIsEnded) {
  // A `git` first on the search path that answers --version and hangs on
  // everything else, leaving its pid behind.
  const fs::path bin = tmp_.path() / "bin";
  const fs::path pid_file = tmp_.path() / "git.pid";
  // --version has to succeed, or git_head would stop at git_available and not reach the hanging
  // call. The exec makes sleep take over the shell's pid, so the pid in the file is that of the
  // process the time limit must end.
  tmp_.write("bin/git",
             "#!/bin/sh\n"
             "[ \"$1\" = --version ] && exit 0\n"
             "echo $$ > '" +
                 pid_file.string() +
                 "'\n"
                 "exec sleep 60\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The folder goes first so that this git is found before the real one; the old path stays behind
  // it because the script needs sleep.
  env_.set("PATH", (bin.string() + ":" + (path ? path : "")).c_str());
  fs::create_directories(root_);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(git_available());
  EXPECT_EQ(git_head(root_), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - started;
  // kGitLimit is 10 s and the grace after it 2 s, so about 12 s is the longest expected. The bound
  // of 20 s leaves room for a slow machine and is still far below the 60 s sleep.
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::seconds(20));

  std::ifstream in(pid_file);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  // Ended and reaped: the pid is gone, or at most a zombie reaped soon.
  bool gone = false;
  // At most 50 rounds of 20 ms, so about one second for the pid to go away.
  for (int i = 0; i < 50 && !gone; ++i) {
    // Signal 0 sends nothing; kill only reports whether the pid can be signalled, and a failure is
    // taken to mean that it is gone.
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << pid;
}

TEST(LedgerSwitchesTest, TheTwoVariablesReadAsTheTableSays) {
  struct Case {
    std::optional<std::string_view> value;
    bool inject;  // as ORV_HEARTBEAT_INJECT_LEDGER
    bool grep;    // as ORV_HEARTBEAT_AUTO_CLOSE_GREP
  };
  // One value is read under both rules, which differ. The first trims and ignores case, so " OFF "
  // turns it off, and unknown words leave it on. The second does not trim, so " 1" leaves it off,
  // as do "yes" and "on".
  const Case cases[] = {
      {std::nullopt, true, false}, {"", true, false},    {"  ", true, false},
      {"0", false, false},         {"no", false, false}, {" OFF ", false, false},
      {"False", false, false},     {"1", true, true},    {"true", true, true},
      {"TRUE", true, true},        {"tRuE", true, true}, {" 1", true, false},
      {"yes", true, false},        {"on", true, false},  {"2", true, false},
  };
  for (const auto& c : cases) {
    const auto s = parse_ledger_switches(c.value, c.value);
    EXPECT_EQ(s.inject_ledger, c.inject) << (c.value ? *c.value : "unset");
    EXPECT_EQ(s.auto_close_grep, c.grep) << (c.value ? *c.value : "unset");
  }
}

TEST(LedgerSwitchesTest, ReadOncePerProcess) {
  orv::testing::EnvGuard env;
  // A copy, because ledger_switches returns a reference and comparing the object with itself would
  // prove nothing.
  const LedgerSwitches first = ledger_switches();
  // Both variables are set against the values in force, whatever they were, so a second reading of
  // the environment would show.
  env.set("ORV_HEARTBEAT_INJECT_LEDGER", first.inject_ledger ? "off" : "on");
  env.set("ORV_HEARTBEAT_AUTO_CLOSE_GREP", first.auto_close_grep ? "0" : "1");
  EXPECT_EQ(ledger_switches().inject_ledger, first.inject_ledger);
  EXPECT_EQ(ledger_switches().auto_close_grep, first.auto_close_grep);
  EXPECT_EQ(&ledger_switches(), &ledger_switches());
}

// The words task_keywords leaves out, as the rule declares them.
const std::vector<std::string> kStopWords = {
    "with",  "from",  "this",  "that",  "have",   "been",  "will",   "when",  "then",
    "into",  "over",  "under", "after", "before", "about", "should", "could", "would",
    "their", "there", "where", "which", "also",   "some",  "more",   "task",  "done",
    "open",  "work",  "make",  "like",  "just",   "need",  "take",   "each",  "than",
    "only",  "both",  "even",  "such",  "most",   "what",  "your"};

// The words that mark a commit as finishing something.
const std::vector<std::string> kCompletionWords = {
    "add",        "added",     "fix",      "fixed",    "fixes",    "implement", "implemented",
    "complete",   "completed", "finish",   "finished", "ship",     "shipped",   "update",
    "updated",    "updates",   "remove",   "removed",  "cleanup",  "clean",     "refactor",
    "refactored", "replace",   "replaced", "migrate",  "migrated", "build",     "built",
    "deploy",     "deployed",  "merge",    "merged",   "resolve",  "resolved",  "close",
    "closed",     "done",      "wire",     "wired",    "hook",     "hooked",    "plug",
    "plugged"};

TEST(TaskKeywords, EveryStopWordIsDroppedAndOnlyExactly) {
  ASSERT_EQ(kStopWords.size(), 43u);
  for (const auto& word : kStopWords) {
    // The brackets are trimmed before the word is compared, so "(with)" is dropped like "with".
    EXPECT_EQ(task_keywords("(" + word + ")"), std::vector<std::string>{}) << word;
    // Compared exactly: another letter case is a keyword.
    std::string upper = word;
    // The list holds lower-case ASCII words, so this turns "with" into "With", which must come
    // back as a keyword.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(task_keywords(upper), std::vector<std::string>{upper}) << word;
  }
}

TEST(TaskKeywords, Cases) {
  struct Case {
    const char* title;
    std::vector<std::string> keywords;
  };
  // Length is counted in UTF-8 bytes: "für" has 3 letters but 4 bytes and stays, "öl" has 3 bytes
  // and goes. "----" has no letter or digit, so trimming leaves nothing of it.
  const Case cases[] = {
      {"gateway timeout", {"gateway", "timeout"}},
      {"Fix the API key rotation", {"rotation"}},  // 3 bytes and less drop
      {"  **Renew**   passport, (asap)!  ", {"Renew", "passport", "asap"}},
      {"e-mail co-op ---- 2024", {"e-mail", "co-op", "2024"}},  // inner marks stay
      {"für öl", {"für"}},                                      // bytes, not letters
      {"with from this that", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(task_keywords(c.title), c.keywords) << c.title;
}

TEST(CommitClosesTask, EveryCompletionWordCounts) {
  ASSERT_EQ(kCompletionWords.size(), 43u);
  // The capital letter is deliberate: commit_closes_task has to lower the keywords before it
  // matches the lowered line.
  const std::vector<std::string> keywords = {"Gateway"};
  for (const auto& word : kCompletionWords) {
    EXPECT_TRUE(commit_closes_task("abc1234 " + word + ": gateway", keywords)) << word;
    // Only as a whole word.
    EXPECT_FALSE(commit_closes_task("abc1234 x" + word + "x gateway", keywords)) << word;
  }
}

TEST(CommitClosesTask, Cases) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* line;
    Words keywords;
    bool closes;
  };
  // Keywords and verbs are matched differently. "gateway" is found inside "gateways", yet
  // "prefixed" does not count as "fixed". Brackets around a verb are ignored, and tabs part words
  // as spaces do.
  const Case cases[] = {
      {"abc1234 Fixed gateway timeout", {"gateway", "timeout"}, true},
      {"abc1234 Fixed gateway timeout", {"GATEWAY"}, true},  // without regard to case
      {"abc1234 FIXED Gateway", {"gateway"}, true},
      {"abc1234 Fixed gateway timeout", {}, false},           // no keywords
      {"abc1234 Gateway timeout notes", {"gateway"}, false},  // no completion word
      {"abc1234 Fixed login", {"gateway"}, false},            // no keyword
      {"abc1234 prefixed gateways", {"gateway"}, false},      // keyword inside a word counts,
                                                              // the verb must be whole
      {"abc1234 (merged) gateways", {"gateway"}, true},
      {"abc1234\tdone\tgateway", {"gateway"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(commit_closes_task(c.line, c.keywords), c.closes) << c.line;
}

}  // namespace
}  // namespace orv::scheduler
