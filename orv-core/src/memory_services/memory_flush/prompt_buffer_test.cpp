// The prompt buffer: appends with their cut-back and duplicate check, the
// readers, the clears that keep later appends, and the buffer lock across
// real processes.
#include "memory_flush/prompt_buffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "util/advisory_lock.h"
#include "support/fork_children.h"
#include "support/memory_workspace.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::memory_flush {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// The workspace fixture with DEBUG off.
class PromptBufferTest : public orv::testing::MemoryWorkspaceTest {
 protected:
  void SetUp() override {
    MemoryWorkspaceTest::SetUp();
    env_.set("DEBUG", nullptr);
  }
  fs::path buffer() const { return ws_ / ".prompt_buffer"; }
  std::string text() const { return orv::testing::read_file(buffer()); }
  void write(const std::string& bytes) const { tmp_.write("ws/.prompt_buffer", bytes); }

};

std::string record(const std::string& content) {
  return R"({"content":")" + content + R"(","role":"user"})" + "\n";
}

using orv::testing::fork_child;
using orv::testing::wait_all;

TEST_F(PromptBufferTest, PathIsInTheWorkspaceFolder) {
  EXPECT_EQ(prompt_buffer_path(), ws_ / ".prompt_buffer");
  EXPECT_EQ(prompt_buffer_lock_path(), ws_ / ".prompt_buffer.lock");
}

TEST_F(PromptBufferTest, AppendWritesTrimmedRecordsAndSkipsARepeatOfTheLastOne) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::string prompt;
    std::optional<std::string> scope, project;
    std::optional<std::string> after;  // none: still no file
    std::string debug;                 // standard error with DEBUG set
  };
  const std::string a = record("a"), b = record("b");
  const Case cases[] = {
      {"blank prompt", std::nullopt, " \n\t ", {}, {}, std::nullopt, ""},
      {"first record", std::nullopt, "  hello \n", {}, {}, record("hello"), ""},
      {"scope and project", std::nullopt, "hi", "capture:ide:cursor", "p",
       R"({"content":"hi","project":"p","role":"user","scope":"capture:ide:cursor"})"
       "\n",
       ""},
      {"empty scope and project", std::nullopt, "hi", "", "", record("hi"), ""},
      {"line break kept escaped",
       std::nullopt,
       "one\ntwo",
       {},
       {},
       R"({"content":"one\ntwo","role":"user"})"
       "\n",
       ""},
      {"repeat of the last",
       a + b,
       " b ",
       {},
       {},
       a + b,
       "[mem flush] skipping duplicate prompt (1 chars)\n"},
      {"repeat after blank lines",
       a + "\r\n\n   \n",
       "a",
       {},
       {},
       a + "\r\n\n   \n",
       "[mem flush] skipping duplicate prompt (1 chars)\n"},
      {"stored content with blanks",
       R"({"content":"  a ","role":"user"})"
       "\n",
       "a",
       {},
       {},
       R"({"content":"  a ","role":"user"})"
       "\n",
       "[mem flush] skipping duplicate prompt (1 chars)\n"},
      {"repeat of an earlier one", a + b, "a", {}, {}, a + b + a, ""},
      {"last line not JSON", a + "plain text\n", "a", {}, {}, a + "plain text\n" + a, ""},
      {"last line JSON but not an object", a + "[\"a\"]\n", "a", {}, {}, a + "[\"a\"]\n" + a, ""},
  };
  env_.set("DEBUG", "");
  for (const auto& c : cases) {
    fs::remove(buffer());
    if (c.before) write(*c.before);
    ::testing::internal::CaptureStderr();
    append_prompt_buffer(c.prompt, c.scope, c.project);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.after) {
      EXPECT_EQ(text(), *c.after) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(buffer())) << c.name;
    }
    EXPECT_EQ(err, c.debug) << c.name;
  }
}

TEST_F(PromptBufferTest, ReadKeepsEveryJsonLineInOrderAndSkipsTheRest) {
  write(record("a") + "\n   \nplain text\n" + "{\"content\":\"b\"}\r\n" +
        "42\n[1,2]\n{broken\n\"s\"");
  const std::vector<json> want = {json::parse(record("a")), json::parse(R"({"content":"b"})"),
                                  json(42), json::parse("[1,2]"), json("s")};
  EXPECT_EQ(read_prompt_buffer(), want);
  EXPECT_EQ(read_prompt_buffer_snapshot().entries, want);
  fs::remove(buffer());
  EXPECT_TRUE(read_prompt_buffer().empty());
}

TEST_F(PromptBufferTest, RecordWithScopeAndProjectReadsBackInKeyOrder) {
  append_prompt_buffer("x\ny", "s", "p");
  append_prompt_buffer("z", std::nullopt, std::nullopt);
  const auto entries = read_prompt_buffer();
  ASSERT_EQ(entries.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : entries[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"content", "project", "role", "scope"}));
  EXPECT_EQ(entries[0]["content"], "x\ny");
  keys.clear();
  for (const auto& [key, value] : entries[1].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"content", "role"}));
}

// Lines of exactly `size` bytes: a record, or (`garbage`) plain text.
std::string line_of(std::size_t size, bool garbage) {
  if (garbage) return std::string(size - 1, 'g') + "\n";
  const std::string frame = R"({"content":"","role":"user"})"
                            "\n";
  return R"({"content":")" + std::string(size - frame.size(), 'x') +
         R"(","role":"user"})"
         "\n";
}

TEST_F(PromptBufferTest, CutBackStartsAtTheBoundaryOfSixtyFourThousandAndOneBytes) {
  env_.set("DEBUG", "1");
  // 64,000 bytes: left alone.
  std::string exact;
  for (int i = 0; i < 640; ++i) exact += line_of(100, false);
  ASSERT_EQ(exact.size(), 64000u);
  write(exact);
  ::testing::internal::CaptureStderr();
  append_prompt_buffer("new", std::nullopt, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(text(), exact + record("new"));

  // 64,001 bytes: a 101-byte line, then 639 lines of 100 alternating record
  // (even) and plain text (odd). The cut point 32,001 lies in line 320, whose
  // line break is the first at or after it; line 321 is plain text, so the
  // kept text starts with line 322, at byte 32,201.
  std::string over = line_of(101, false);
  for (int i = 1; i < 640; ++i) over += line_of(100, i % 2 == 1);
  ASSERT_EQ(over.size(), 64001u);
  write(over);
  ::testing::internal::CaptureStderr();
  append_prompt_buffer("new", std::nullopt, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[mem flush] buffer trimmed from 62KB to 31KB\n");
  EXPECT_EQ(text(), over.substr(32201) + record("new"));

  // One record longer than what is kept: nothing of it survives, so the
  // buffer never begins inside a record.
  write(line_of(64001, false));
  ::testing::internal::CaptureStderr();
  append_prompt_buffer("new", std::nullopt, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[mem flush] buffer trimmed from 62KB to 0KB\n");
  EXPECT_EQ(text(), record("new"));
}

TEST_F(PromptBufferTest, BufferAndItsLockAreOwnerOnly) {
  const mode_t old_mask = ::umask(022);
  append_prompt_buffer("a", std::nullopt, std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(buffer().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((ws_ / ".prompt_buffer.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove(buffer());
  clear_prompt_buffer();
  ASSERT_EQ(::stat(buffer().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  // The cut-back rewrites the file and keeps its mode.
  std::string big;
  for (int i = 0; i < 700; ++i) big += line_of(100, false);
  write(big);
  fs::permissions(buffer(), fs::perms::owner_read | fs::perms::owner_write);
  append_prompt_buffer("b", std::nullopt, std::nullopt);
  ASSERT_EQ(::stat(buffer().c_str(), &st), 0);
  EXPECT_LT(st.st_size, 32200);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(old_mask);
}

TEST_F(PromptBufferTest, FailuresAreWarnedAboutAlways) {
  fs::create_directories(buffer());  // a folder where the file should be
  ::testing::internal::CaptureStderr();
  append_prompt_buffer("a", std::nullopt, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[mem flush] WARNING: failed to append prompt to buffer (" + buffer().string() +
                "): Is a directory\n");
  ::testing::internal::CaptureStderr();
  clear_prompt_buffer();
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(
      "[mem flush] WARNING: failed to clear prompt buffer: "));
  EXPECT_TRUE(fs::is_directory(buffer()));
}

TEST_F(PromptBufferTest, ClearEmptiesTheBuffer) {
  write(record("a") + record("b"));
  clear_prompt_buffer();
  EXPECT_TRUE(fs::exists(buffer()));
  EXPECT_EQ(text(), "");
}

TEST_F(PromptBufferTest, ClearOfAReadKeepsWhatWasAppendedAfterIt) {
  // Plain appends after the read.
  write(record("a") + record("b"));
  auto read = read_prompt_buffer_snapshot();
  ASSERT_EQ(read.entries.size(), 2u);
  append_prompt_buffer("c", std::nullopt, std::nullopt);
  clear_prompt_buffer_read(read);
  EXPECT_EQ(text(), record("c"));

  // Nothing appended: empty.
  read = read_prompt_buffer_snapshot();
  clear_prompt_buffer_read(read);
  EXPECT_EQ(text(), "");

  // A read of a missing buffer keeps whatever arrived since.
  fs::remove(buffer());
  read = read_prompt_buffer_snapshot();
  append_prompt_buffer("d", std::nullopt, std::nullopt);
  clear_prompt_buffer_read(read);
  EXPECT_EQ(text(), record("d"));

  // A cut-back between the read and the clear: "y" goes in after the read
  // and stays below the cut-back's size, "z" triggers the cut-back that
  // rewrites the file with a tail of the read plus "y". Both are kept.
  std::string big;
  for (int i = 0; i < 639; ++i) big += line_of(100, false);
  write(big);
  read = read_prompt_buffer_snapshot();
  append_prompt_buffer(std::string(100, 'y'), std::nullopt, std::nullopt);
  ASSERT_EQ(text().size(), 64029u) << "the first append does not cut back";
  append_prompt_buffer(std::string(150, 'z'), std::nullopt, std::nullopt);
  ASSERT_LT(text().size(), 33000u) << "the second append cuts back";
  clear_prompt_buffer_read(read);
  EXPECT_EQ(text(), record(std::string(100, 'y')) + record(std::string(150, 'z')));
}

TEST_F(PromptBufferTest, AppendGoesAheadWhenTheLockIsHeldPastOneSecond) {
  auto held = util::lock_exclusively(ws_ / ".prompt_buffer.lock", std::chrono::milliseconds(100));
  ASSERT_TRUE(held) << held.error().chain();
  const auto start = std::chrono::steady_clock::now();
  append_prompt_buffer("a", std::nullopt, std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_EQ(text(), record("a"));
  // A clear that cannot take the lock leaves the buffer as it is.
  const auto read = read_prompt_buffer_snapshot();
  ::testing::internal::CaptureStderr();
  clear_prompt_buffer_read(read);
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(
      "[mem flush] WARNING: failed to clear prompt buffer: timed out after 1000ms"));
  EXPECT_EQ(text(), record("a"));
}

// Several processes append distinct prompts while this one reads and clears
// in a loop: every prompt ends up exactly once either in a read that was
// cleared or in the final buffer.
TEST_F(PromptBufferTest, ConcurrentAppendsAndClearsLoseNothing) {
  constexpr int kChildren = 6;
  constexpr int kEach = 60;
  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    pids.push_back(fork_child([c] {
      for (int i = 0; i < kEach; ++i)
        append_prompt_buffer("child " + std::to_string(c) + " prompt " + std::to_string(i),
                             "capture:test", std::nullopt);
    }));
  }
  std::map<std::string, int> seen;
  const auto count = [&](const std::vector<json>& entries) {
    for (const auto& e : entries) ++seen[e.at("content").get<std::string>()];
  };
  bool running = true;
  while (running) {
    running = false;
    for (const pid_t pid : pids) {
      if (::waitpid(pid, nullptr, WNOHANG) == 0) running = true;
    }
    const auto read = read_prompt_buffer_snapshot();
    count(read.entries);
    clear_prompt_buffer_read(read);
  }
  count(read_prompt_buffer());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kChildren * kEach));
  for (const auto& [prompt, n] : seen) EXPECT_EQ(n, 1) << prompt;
}

// Appends of several processes past the cut-back size. Appends are one
// after another under the lock and a cut-back keeps a tail of the file, so
// the final buffer is a tail of all appends in their order: whole records,
// and for each process a gapless run of its records ending with its last.
TEST_F(PromptBufferTest, ConcurrentAppendsAcrossCutBacksKeepAGaplessTail) {
  constexpr int kChildren = 4;
  constexpr int kEach = 150;
  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    pids.push_back(fork_child([c] {
      for (int i = 0; i < kEach; ++i)
        append_prompt_buffer(
            "child " + std::to_string(c) + " " + std::to_string(i) + " " + std::string(400, 'p'),
            std::nullopt, std::nullopt);
    }));
  }
  wait_all(pids);
  std::string rest = text();
  ASSERT_LT(rest.size(), 64001u + 500u);
  std::map<int, std::vector<int>> runs;  // child -> its indices in file order
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const auto value = json::parse(rest.substr(0, nl));
    rest.erase(0, nl + 1);
    int c = 0, i = 0;
    ASSERT_EQ(std::sscanf(value.at("content").get<std::string>().c_str(), "child %d %d", &c, &i),
              2);
    runs[c].push_back(i);
  }
  ASSERT_FALSE(runs.empty());
  for (const auto& [c, run] : runs) {
    for (std::size_t k = 1; k < run.size(); ++k) EXPECT_EQ(run[k], run[k - 1] + 1) << "child " << c;
    EXPECT_EQ(run.back(), kEach - 1) << "child " << c;
  }
}

TEST(HookPromptText, PromptOrElseContentWhenNotBlank) {
  struct Case {
    const char* payload;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"prompt":"  hi  "})", "  hi  "},
      {R"({"prompt":"p","content":"c"})", "p"},
      {R"({"prompt":"   ","content":"c"})", "c"},
      {R"({"prompt":7,"content":"c"})", "c"},
      {R"({"content":"\n c\n"})", "\n c\n"},
      {R"({"prompt":"","content":" "})", std::nullopt},
      {R"({"prompt":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["prompt"])", std::nullopt},
      {R"("prompt")", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hook_prompt_text(json::parse(c.payload)), c.want) << c.payload;
}

TEST(PromptScopes, DistinctTextScopesWithoutEmptyOrWeb) {
  using Set = std::set<std::string>;
  struct Case {
    const char* entries;  // a JSON array of buffer entries
    Set want;
  };
  const Case cases[] = {
      {R"([])", {}},
      {R"([{"content":"a"},{"content":"b"}])", {}},
      {R"([{"scope":"s"},{"scope":"s"},{"scope":"s"}])", {"s"}},
      {R"([{"scope":"web"},{"scope":"capture:ide:cursor"}])", {"capture:ide:cursor"}},
      {R"([{"scope":"a"},{"scope":"b"}])", {"a", "b"}},
      {R"([{},{},{},{},{"scope":"s"},{},{},{},{},{}])", {"s"}},
      {R"([{"scope":1},{"scope":["s"]},{"scope":null},{"scope":""},{"scope":{}}])", {}},
      {R"([{"scope":"Web"},{"scope":"webby"},{"scope":"web"}])", {"Web", "webby"}},
      {R"(["s",3,null,[{"scope":"x"}]])", {}},
  };
  for (const auto& c : cases) {
    const auto entries = json::parse(c.entries);
    const std::vector<json> list(entries.begin(), entries.end());
    EXPECT_EQ(prompt_scopes(list), c.want) << c.entries;
  }
}

}  // namespace
}  // namespace orv::memory_flush

namespace orv::memory_flush {
namespace {

TEST(ExtractionPrompt, TheSystemsOwnPromptsAreRecognisedAnywhereAndByCase) {
  struct Case {
    const char* text;
    bool own;
  };
  const Case cases[] = {
      {"You are extracting durable memories from this session", true},
      {"...\nExtract durable memories as bullet points:", true},
      {"please Output ONLY bullet points", true},
      {"output only bullet points", false},
      {"<system-reminder>x</system-reminder> hello", false},
      {"remember the tea order", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_extraction_prompt(c.text), c.own) << c.text;
}

}  // namespace
}  // namespace orv::memory_flush
