/*
 * Covers the readers at three levels: parsing of transcript text held in strings, finding and
 * reading transcript files below a temporary home folder, and messages taken from a database made
 * for the test. The file fixtures point $HOME at their temporary folder in SetUp, because the
 * functions under test read that variable on each call. Expected messages are written as whole
 * JSON objects, so a missing or extra key fails a test as a wrong value does.
 */
#include "memory_flush/transcripts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "db/database.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::memory_flush {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// Builds a turn with exactly the keys read_transcript_turns writes, including "created_at" when it
// is empty.
json msg(const char* role, const char* content, const char* created_at) {
  return {{"role", role}, {"content", content}, {"created_at", created_at}};
}

TEST(TranscriptTurns, ReadsTheMembersOfEachKindOfLine) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<json> turns;
  };
  // Several cases pin an order of preference. In the stamp case the line has only "created_at" and
  // the message "timestamp", and "M" wins because the key is chosen before the object. In the
  // image case the array gives no text, yet "outer" is not used, so no turn results. In the joined
  // case the block with the number 7 and the one without a type vanish without leaving an empty
  // line between "a" and "b".
  const Case cases[] = {
      {"claude code user line",
       R"({"type":"user","message":{"role":"user","content":"hi"},"timestamp":"T1"})",
       {msg("user", "hi", "T1")}},
      {"text blocks joined, tool blocks skipped",
       R"({"type":"assistant","message":{"role":"assistant","content":[)"
       R"({"type":"text","text":"a"},{"type":"tool_use","name":"Read","input":{}},)"
       R"({"type":"text","text":"b"},{"type":"text","text":7},{"text":"c"}]}})",
       {msg("assistant", "a\nb", "")}},
      {"type only, no text", R"({"type":"summary","summary":"s"})", {}},
      {"plain role line",
       R"({"role":"system","content":"x","timestamp":"T"})",
       {msg("system", "x", "T")}},
      {"role of the line before the message's, type as the last resort",
       R"({"role":"outer","type":"t","message":{"role":"inner","content":"x"}})",
       {msg("outer", "x", "")}},
      {"type of the line when no role",
       R"({"type":"user","message":{"type":"m","content":"x"}})",
       {msg("user", "x", "")}},
      {"message type when nothing else",
       R"({"message":{"type":"m","content":"x"}})",
       {msg("m", "x", "")}},
      {"content of the line when the message has none",
       R"({"message":{"role":"user"},"content":"outer"})",
       {msg("user", "outer", "")}},
      {"message content array of no text gives nothing",
       R"({"message":{"role":"user","content":[{"type":"image"}]},"content":"outer"})",
       {}},
      {"stamp: timestamp of line, of message, then created_at",
       R"({"role":"user","content":"x","created_at":"C","message":{"timestamp":"M"}})",
       {msg("user", "x", "M")}},
      {"created_at of the message",
       R"({"role":"user","content":"x","message":{"created_at":"C"}})",
       {msg("user", "x", "C")}},
      {"empty text", R"({"role":"user","content":""})", {}},
      {"not an object", R"(["role","user"])", {}},
      {"blank lines, CRLF and plain text between JSON lines",
       "\r\n  \n{\"role\":\"user\",\"content\":\"one\"}\r\nnot json at all\n{bad\n"
       "{\"role\":\"assistant\",\"content\":\"two\"}",
       {msg("user", "one", ""), msg("assistant", "two", "")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_transcript_turns(c.text), c.turns);
  }
}

TEST(TranscriptTurns, ContentBlockTextOnlyFromTextBlocks) {
  // An empty "text" gives an empty string, which is different from nothing. The type must match
  // exactly, so "Text" and the array ["text"] both give nothing.
  const struct {
    const char* block;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"type":"text","text":"  hello\n"})", "  hello\n"},
      {R"({"type":"text","text":""})", ""},
      {R"({"type":"text","text":7})", std::nullopt},
      {R"({"type":"text"})", std::nullopt},
      {R"({"type":"Text","text":"x"})", std::nullopt},
      {R"({"type":["text"],"text":"x"})", std::nullopt},
      {R"({"type":"tool_use","text":"x"})", std::nullopt},
      {R"({"text":"x"})", std::nullopt},
      {R"(["text","x"])", std::nullopt},
      {R"("text")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(content_block_text(json::parse(c.block)), c.text) << c.block;
}

// Members are destroyed in reverse order, so `env_` goes before the folder that HOME points to.
class CursorTranscript : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("HOME", home_.path().c_str()); }

  // Uses `id` for both the folder and the file, the only pairing the search accepts. A larger
  // `age_seconds` makes an older file.
  fs::path session(const std::string& project, const std::string& id, int age_seconds) {
    const fs::path file = home_.write(
        fs::path(".cursor/projects") / project / "agent-transcripts" / id / (id + ".jsonl"),
        "{}\n");
    // Set after the write, which would itself stamp the file with the current time. Counting from
    // the one `base_` gives equal ages exactly equal times, which the tie test needs.
    fs::last_write_time(file, base_ - std::chrono::seconds(age_seconds));
    return file;
  }

  TempDir home_;
  testing::EnvGuard env_;
  const fs::file_time_type base_ = fs::file_time_type::clock::now();
};

TEST_F(CursorTranscript, FindsTheNewestSessionFileNamedAfterItsFolder) {
  session("p1", "a", 30);
  // Ten seconds old against 20 and 30, and created neither first nor last, so creation order alone
  // does not explain the result.
  const fs::path newest = session("p2", "b", 10);
  session("p2", "c", 20);
  // Newer, but no file named after its folder.
  const fs::path stray = home_.write(".cursor/projects/p1/agent-transcripts/d/other.jsonl", "{}\n");
  // At age zero this would win if the search took files of other names.
  fs::last_write_time(stray, base_);
  // A file, not a folder, among the sessions; a project without sessions.
  home_.write(".cursor/projects/p1/agent-transcripts/e.jsonl", "{}\n");
  // A project without `agent-transcripts` must be passed over, not end the search.
  fs::create_directories(home_.path() / ".cursor/projects/p3");
  auto found = find_cursor_transcript();
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(*found, newest);
}

TEST_F(CursorTranscript, ATieGoesToTheFirstListed) {
  // Three equal times in two projects, so a tie can arise both within a project and between
  // projects.
  session("p", "a", 10);
  session("p", "b", 10);
  session("q", "c", 10);
  // The listing order is the file system's own; read it the same way.
  fs::path first;
  // Both loops stop after one step, which gives the first session of the first project. This works
  // as long as the folders list in the same order here as in the search, with nothing changed in
  // between.
  for (const auto& project : fs::directory_iterator(home_.path() / ".cursor/projects")) {
    for (const auto& d : fs::directory_iterator(project.path() / "agent-transcripts")) {
      first = d.path() / (d.path().filename().string() + ".jsonl");
      break;
    }
    break;
  }
  auto found = find_cursor_transcript();
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(*found, first);
}

TEST_F(CursorTranscript, ErrorsSayWhatIsMissing) {
  // Folds success and failure into one string, so an unexpected find shows its path in the failure
  // message.
  auto message = [] {
    auto found = find_cursor_transcript();
    return found ? std::string("found ") + found->string() : found.error().chain();
  };
  // The steps build on each other: first HOME has no `.cursor/projects`, then a session folder
  // exists without its `a.jsonl`, then HOME itself is taken away.
  EXPECT_EQ(message(), "No ~/.cursor/projects");
  fs::create_directories(home_.path() / ".cursor/projects/p/agent-transcripts/a");
  EXPECT_EQ(message(), "No Cursor agent transcript found");
  env_.set("HOME", nullptr);
  EXPECT_EQ(message(), "No home directory");
  // An empty HOME has to count as none; joined to `.cursor/projects` it would give a path relative
  // to the working directory.
  env_.set("HOME", "");
  EXPECT_EQ(message(), "No home directory");
}

TEST(TranscriptPath, ExpandsALeadingTildeOnly) {
  TempDir home;
  testing::ScopedEnv env("HOME", home.path().c_str());
  EXPECT_EQ(expand_transcript_path("~/x.jsonl"), home.path() / "x.jsonl");
  // A tilde inside a name is ordinary text and stays.
  EXPECT_EQ(expand_transcript_path("/work/a~b/x.jsonl"), fs::path("/work/a~b/x.jsonl"));
}

class TranscriptFile : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("HOME", home_.path().c_str()); }

  // Returns the text or the error behind an "error: " prefix, so one comparison covers both
  // outcomes and a failure shows its cause.
  std::string read(const fs::path& path) {
    auto text = read_transcript_file(path);
    return text ? *text : "error: " + text.error().chain();
  }

  TempDir home_;
  TempDir elsewhere_;
  testing::EnvGuard env_;
};

TEST_F(TranscriptFile, ReadsOnlyFilesInTheTranscriptFolders) {
  const fs::path claude = home_.write(".claude/projects/-work-p/s.jsonl", "{\"a\":1}\n");
  const fs::path cursor = home_.write(".cursor/projects/p/agent-transcripts/a/a.jsonl", "x\n");
  EXPECT_EQ(read(claude), "{\"a\":1}\n");
  EXPECT_EQ(read(cursor), "x\n");
  // Through a leading "~".
  EXPECT_EQ(read(expand_transcript_path("~/.claude/projects/-work-p/s.jsonl")), "{\"a\":1}\n");

  const fs::path outside = elsewhere_.write("s.jsonl", "{}\n");
  const fs::path beside = home_.write("notes/s.jsonl", "{}\n");
  const fs::path other_tool = home_.write(".codex/sessions/s.jsonl", "{}\n");
  // The link itself lies in an accepted folder; only its target is outside.
  const fs::path link = home_.path() / ".claude/projects/-work-p/link.jsonl";
  fs::create_symlink(outside, link);
  for (const fs::path& refused : {outside, beside, other_tool, link}) {
    SCOPED_TRACE(refused.string());
    auto text = read_transcript_file(refused);
    ASSERT_FALSE(text);
    // The error must name the path that was refused, whichever reason applies.
    EXPECT_NE(text.error().chain().find(refused.string()), std::string::npos)
        << text.error().chain();
  }
}

TEST_F(TranscriptFile, ReadsTheLast8MiBFromALineStart) {
  constexpr std::size_t kTail = 8u << 20;
  // Exactly 8 MiB: read whole.
  std::string whole = "{\"first\":1}\n";
  // The first line is 12 bytes long. Filling up to kTail - 1 and adding the newline makes 8388608
  // bytes, the largest size that is read without a cut.
  whole.resize(kTail - 1, 'a');
  whole += '\n';
  const fs::path at_limit = home_.write(".claude/projects/p/whole.jsonl", whole);
  EXPECT_EQ(read(at_limit), whole);

  // One byte more: the cut falls one byte into the first line, which goes.
  const std::string bigger = "x" + whole;
  const fs::path over = home_.write(".claude/projects/p/over.jsonl", bigger);
  const std::string tail = read(over);
  // The file has 8388609 bytes, so reading starts at 1 and yields all of `whole`. The first
  // newline there is at index 11, so 12 bytes go and 8388596 remain.
  EXPECT_EQ(tail.size(), kTail - 12);
  EXPECT_EQ(tail, whole.substr(12));

  // A large file whose cut falls inside a two-byte character: the broken
  // line is dropped, the rest reads as valid text.
  std::string line = "{\"role\":\"user\",\"content\":\"";
  while (line.size() < 100) line += "é";
  line += "\"}\n";
  // Whole lines, then one last line padded so that the file is exactly 8 MiB
  // from a continuation byte of an early "é" onward.
  std::string big = std::string(100, 'h') + "\n";
  while (big.size() < 2000) big += line;
  // The first line takes 101 bytes, so offset 1000 is byte 75 of a 103-byte line. Characters start
  // at byte 26 and take two bytes each, which makes byte 75 a second half; the search below
  // therefore stops at once, at 1000.
  std::size_t cut = 1000;
  while ((static_cast<unsigned char>(big[cut]) & 0xC0) != 0x80) ++cut;
  const std::string last_head = "{\"role\":\"user\",\"content\":\"";
  while (big.size() + line.size() + last_head.size() + 3 < cut + kTail) big += line;
  std::string last = last_head;
  // Pads the last line so that the file ends exactly kTail bytes after `cut`. The loop above
  // leaves between 30 and 132 bytes to fill, so after taking off 3 for the ending the length is at
  // least 27, and the 26-byte head is never shortened.
  last.resize(cut + kTail - big.size() - 3, 'z');
  big += last + "\"}\n";
  // Guards the set-up: only with this size does the reader start at `cut`, in the middle of a
  // character.
  ASSERT_EQ(big.size(), cut + kTail);
  const fs::path large = home_.write(".claude/projects/p/large.jsonl", big);
  const std::string got = read(large);
  // Had the broken line stayed, its stray continuation byte would have made this a UTF-8 error.
  ASSERT_FALSE(got.starts_with("error: ")) << got;
  ASSERT_LE(got.size(), kTail);
  EXPECT_TRUE(got.starts_with("{\"role\"")) << got.substr(0, 40);
  // What was read must be an unchanged end of the file, with bytes missing only at the front.
  EXPECT_TRUE(big.ends_with(got));
  // The first line kept is complete: taken alone, it parses into one turn.
  EXPECT_EQ(read_transcript_turns(got.substr(0, got.find('\n') + 1)).size(), 1u);
}

TEST_F(TranscriptFile, TextThatIsNotUtf8IsAnError) {
  // The byte 0xff occurs nowhere in valid UTF-8. The file is far below the limit, so no line is
  // dropped and the byte reaches the check.
  const fs::path bad =
      home_.write(".claude/projects/p/bad.jsonl", "{\"role\":\"user\",\"content\":\"\xff\"}\n");
  EXPECT_NE(read(bad).find("valid UTF-8"), std::string::npos) << read(bad);
}

TEST(SessionMessages, ReadsARecordedSessionFromTheCoreFile) {
  TempDir dir;
  const std::string path = (dir.path() / "orv-core.db").string();
  {
    // The inner scope ends the writing connection's life before the file is opened again below.
    auto core = db::Database::new_(path);
    ASSERT_TRUE(core) << core.error().chain();
    // The entries are inserted out of time order, n2 before n1, so the expected lists show an
    // order by timestamp and not by insertion.
    testing::exec(**core, R"sql(
      INSERT INTO conversation_sessions (session_id, start_time, session_type) VALUES
        ('old', datetime('now', '-2 days'), 'qo_command'),
        ('new', datetime('now', '-1 hours'), 'debugging');
      INSERT INTO conversation_entries (entry_id, session_id, timestamp, interaction_type, user_query,
                                        ai_response, execution_time_ms) VALUES
        ('o1', 'old', datetime('now', '-2 days'), 'qo_command', 'old question', 'old answer', 1),
        ('n2', 'new', datetime('now', '-30 minutes'), 'qo_command', '   ', ' answer only ', 1),
        ('n1', 'new', datetime('now', '-50 minutes'), 'qo_command', ' ask ', NULL, 1),
        ('n3', 'new', datetime('now', '-10 minutes'), 'qo_command', 'last', '  ', 1);
    )sql");
  }
  // The flush opens the core file read-only, without schema work.
  auto core = db::Database::open_immutable(path);
  ASSERT_TRUE(core) << core.error().chain();
  // Entry n1 has a NULL response and n3 a blank one, so each gives only its question; n2 has a
  // blank question and gives only its answer. The spaces around " ask " and " answer only " are
  // kept.
  const std::vector<json> newest = {
      {{"role", "user"}, {"content", " ask "}},
      {{"role", "assistant"}, {"content", " answer only "}},
      {{"role", "user"}, {"content", "last"}},
  };
  // Without an id the session started an hour ago is chosen over the one from two days ago.
  EXPECT_EQ(session_messages(**core, std::nullopt), newest);
  const std::vector<json> old = {
      {{"role", "user"}, {"content", "old question"}},
      {{"role", "assistant"}, {"content", "old answer"}},
  };
  EXPECT_EQ(session_messages(**core, "old"), old);
  // An unknown id gives an empty list, not the latest session in its place.
  EXPECT_EQ(session_messages(**core, "missing"), std::vector<json>{});
}

TEST(SessionMessages, NoSessionsOrNoTablesGiveNothing) {
  TempDir dir;
  const std::string path = (dir.path() / "orv-core.db").string();
  {
    auto core = db::Database::new_(path);
    ASSERT_TRUE(core) << core.error().chain();
    EXPECT_EQ(session_messages(**core, std::nullopt), std::vector<json>{});
    // With a session present but its entries table gone, the session look-up succeeds and the
    // entry look-up fails. That reaches the second early return of session_messages, where the
    // first call above, with no session, took the earlier one.
    testing::exec(**core, "DROP TABLE conversation_entries");
    testing::exec(
        **core,
        "INSERT INTO conversation_sessions (session_id, session_type) VALUES ('s', 'testing')");
    EXPECT_EQ(session_messages(**core, std::nullopt), std::vector<json>{});
  }
}

}  // namespace
}  // namespace orv::memory_flush
