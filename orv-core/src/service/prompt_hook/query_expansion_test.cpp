// Query expansion from the transcript and the hook's messages.
#include "prompt_hook/query_expansion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::prompt_hook {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The rows sit on the limits of the three rules: 3 words or fewer, follow-ups at 5 and 6 words,
// and stop-word queries at 6 and 7. "yeshello" shows that a follow-up has to end at a space, and
// blank text is never thin.
TEST(IsUnderspecified, Table) {
  const struct {
    const char* text;
    bool thin;
  } cases[] = {
      {"go ahead", true},
      {"yes please do it now", true},     // follow-up, 5 words
      {"what is that about then", true},  // 5 words, all stop words
      {"thank you so much!", true},
      {"Continue.", true},
      {"what about the ones then", false},  // "ones" carries content
      {"deploy the staging branch to the cluster tonight", false},
      {"yes rebuild the parser cache now", false},  // follow-up, but 6 words
      {"is it a me or you", true},                  // 6 words, none of them content
      {"is it the lexer again", false},
      {"what is it and why", true},
      {"is it so or is it then", false},  // 7 words
      {"yeshello there my friend", false},
      {"", false},
      {" \n ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_underspecified(c.text), c.thin) << c.text;
}

// Four content words still refer back and five don't. Case and punctuation don't matter ("Fix
// THAT, please!"), and text made only of punctuation has no words at all.
TEST(RefersBack, Table) {
  std::string twenty_five;
  // Each round leaves a trailing space, so appending "it" adds a 26th word instead of lengthening
  // the last one. All words are referring ones, which keeps the content count at 0 and leaves the
  // word limit to decide.
  for (int i = 0; i < 25; ++i) twenty_five += "it ";
  const struct {
    std::string text;
    bool back;
  } cases[] = {
      {"can you fix it", true},
      {"fix it in parser lexer tokenizer module tests", false},
      {"do the same for the lexer", true},
      {"Fix THAT, please!", true},
      {"please redo the parser", false},  // no referring word
      {twenty_five, true},
      {twenty_five + "it", false},  // 26 words
      {"it alpha beta gamma delta", true},
      {"it alpha beta gamma delta epsilon", false},
      {"", false},
      {"?? !!", false},
  };
  for (const auto& c : cases) EXPECT_EQ(refers_back(c.text), c.back) << c.text;
}

// A home folder whose assistant transcript folder holds the test's files.
class Transcripts : public ::testing::Test {
 protected:
  // Runs before each test, because read_transcript_tail reads HOME on every call and hands it to
  // the transcript check.
  void SetUp() override { env_.set("HOME", home_.path().c_str()); }

  // Puts the file in the folder the transcript check accepts below HOME and returns the path to
  // read it by.
  fs::path write(std::string_view name, std::string_view content) {
    return home_.write(fs::path(".claude/projects/p") / name, content);
  }
  // One transcript record per line. dump() without an indent escapes newlines inside the content,
  // so a reply with blank lines still takes a single line. The content can be a string or an array
  // of blocks.
  static std::string line(std::string_view role, const json& content) {
    return json{{"type", role}, {"message", {{"role", role}, {"content", content}}}}.dump() + "\n";
  }

  // Declared before env_ and so destroyed after it: the folder still exists when the environment
  // guard goes away.
  testing::TempDir home_;
  testing::EnvGuard env_;
};

// Three sizes around the limit: exactly 262144 bytes, one byte more, and one byte more with the
// cut inside a character.
TEST_F(Transcripts, TailReadsTheLast256KiB) {
  std::string exact(262144, 'a');
  // A distinct first byte shows that nothing is lost at the front of a file that just fits.
  exact[0] = 'b';
  EXPECT_EQ(read_transcript_tail(write("exact.jsonl", exact)), exact);
  // The added byte makes 262145, so reading starts at offset 1 and "x" is gone.
  std::string over = "x" + exact;
  EXPECT_EQ(read_transcript_tail(write("over.jsonl", over)), exact);
  // A cut through a character is repaired, not refused.
  std::string cut = "\xc3\xa9" + std::string(262143, 'a');
  // The file has 262145 bytes and the tail starts at the second byte of the two-byte character.
  // That lone byte becomes the three-byte replacement character, so the result is two bytes longer
  // than the limit.
  EXPECT_EQ(read_transcript_tail(write("cut.jsonl", cut)),
            "\xef\xbf\xbd" + std::string(262143, 'a'));
}

// Three ways to get nothing: a file outside the transcript folder, a symbolic link inside it and a
// missing file.
TEST_F(Transcripts, TailRefusesWhatFailsTheTranscriptCheck) {
  const fs::path outside = home_.write("notes/t.jsonl", "x");
  EXPECT_EQ(read_transcript_tail(outside), std::nullopt);
  const fs::path real = write("real.jsonl", "x");
  // The link points at a file that is itself accepted, so only the link can be the cause of the
  // refusal.
  fs::create_symlink(real, home_.path() / ".claude/projects/p/link.jsonl");
  EXPECT_EQ(read_transcript_tail(home_.path() / ".claude/projects/p/link.jsonl"), std::nullopt);
  EXPECT_EQ(read_transcript_tail(home_.path() / ".claude/projects/p/missing.jsonl"), std::nullopt);
  // The same file read by its own path gives its content, which confirms the point.
  EXPECT_EQ(read_transcript_tail(real), "x");
}

// The line that is not JSON and the empty line give no message, which leaves six: u1, a1, system,
// u2, a2 and current. The u2 record holds its text in a block array and still arrives as a trimmed
// string.
TEST_F(Transcripts, PreviousTurnsTakeTheWindowBeforeTheNewestMessage) {
  const fs::path path =
      write("t.jsonl", line("user", "u1") + line("assistant", "a1") + "not json\n\n" +
                           json{{"type", "system"}, {"content", "s"}}.dump() + "\n" +
                           line("user", json::array({{{"type", "text"}, {"text", " u2 "}}})) +
                           line("assistant", "a2") + line("user", "current"));
  // The newest four: system, u2, a2, current; the system record is no turn.
  EXPECT_EQ(previous_turns_digest(path, 2), "Previous user: u2 | Previous assistant: a2");
  // A window of six now covers them all, so u1 and a1 join in while the system record still yields
  // no entry.
  EXPECT_EQ(previous_turns_digest(path, 3),
            "Previous user: u1 | Previous assistant: a1 | Previous user: u2 | Previous "
            "assistant: a2");
  // The only message is the prompt being answered, so nothing comes before it.
  EXPECT_EQ(previous_turns_digest(write("one.jsonl", line("user", "only")), 2), std::nullopt);
}

TEST_F(Transcripts, PreviousTurnsStopAtTheFirstEntryOver1500Bytes) {
  // 600 three-byte characters make an entry of 1800 bytes + label.
  std::string wide;
  // 700 characters exceed the limit of 600 per turn, so the cut takes place and still leaves too
  // many bytes.
  for (int i = 0; i < 700; ++i) wide += "\u20ac";
  // The oversized entry is the first of the window and ends the loop at once; the short "a" after
  // it would fit but is not reached.
  EXPECT_EQ(previous_turns_digest(write("wide.jsonl", line("user", wide) + line("assistant", "a") +
                                                          line("user", "now")),
                                  2),
            std::nullopt);
  // Entries of 615 and 620 bytes fit; a third of 615 would pass 1500.
  const std::string a(600, 'a');
  const std::string b(600, 'b');
  const std::string c(600, 'c');
  const fs::path path = write("long.jsonl", line("user", a) + line("assistant", b) +
                                                line("user", c) + line("assistant", "now"));
  // The later turn c is the one left out, since the digest fills up from the oldest.
  EXPECT_EQ(previous_turns_digest(path, 2), "Previous user: " + a + " | Previous assistant: " + b);
}

// A newer user message doesn't hide the reply, and the older reply "old" is never used.
TEST_F(Transcripts, LastAssistantReplyIsCollapsedAndCut) {
  const fs::path path =
      write("t.jsonl", line("assistant", "old") + line("assistant", " new\n\n reply  here ") +
                           line("user", "next"));
  EXPECT_EQ(last_assistant_digest(path, 240), "new reply here");
  // The 7 characters are counted after collapsing, with the single space among them.
  EXPECT_EQ(last_assistant_digest(path, 7), "new rep");
  EXPECT_EQ(last_assistant_digest(write("u.jsonl", line("user", "only")), 240), std::nullopt);
  // A reply of white space only counts as no reply.
  EXPECT_EQ(last_assistant_digest(write("w.jsonl", line("assistant", " \n ")), 240), std::nullopt);
}

// Counted from the newest: c is cut to 300 letters and takes 306 bytes, the blank and tool
// messages are skipped, and b brings the sum to 617. Adding a would make 923, so it is dropped.
TEST(HookMessagesDigest, KeepsTheNewestThatFitIn800BytesOldestFirst) {
  const std::string a(300, 'a'), b(300, 'b'), c(400, 'c');
  const json hook = {{"messages", json::array({
                                      {{"role", "user"}, {"content", a}},
                                      {{"role", "assistant"}, {"content", b}},
                                      {{"role", "tool"}, {"content", "t"}},
                                      {{"role", "user"}, {"content", "  "}},
                                      {{"role", "user"}, {"content", c}},  // cut to 300 chars
                                  })}};
  EXPECT_EQ(hook_messages_digest(hook), "Assistant: " + b + " | User: " + std::string(300, 'c'));
  // Empty, wrongly typed and absent messages all give nothing, and none of them throws.
  EXPECT_EQ(hook_messages_digest(json{{"messages", json::array()}}), std::nullopt);
  EXPECT_EQ(hook_messages_digest(json{{"messages", "text"}}), std::nullopt);
  EXPECT_EQ(hook_messages_digest(json::object()), std::nullopt);
}

// The path is a JSON value and not a string so that a test can pass a wrong type such as 7.
json tool_use(std::string_view name, const json& file_path) {
  return {{"type", "tool_use"}, {"name", name}, {"input", {{"file_path", file_path}}}};
}

// In the newest message with blocks, the Bash, lower-case "read", numeric and folder entries are
// passed over, leaving win.rs and e.rs. The message before it supplies d.rs as the third name,
// which ends the search before old.rs.
TEST(RecentFileNames, NewestFirstDistinctAtMostThree) {
  const json hook = {
      {"messages",
       json::array({
           {{"role", "assistant"}, {"content", json::array({tool_use("Read", "/w/old.rs")})}},
           {{"role", "assistant"},
            {"content", json::array({tool_use("Write", "/w/d.rs"), tool_use("Edit", "/w/e.rs")})}},
           {{"role", "assistant"},
            {"content",
             json::array({tool_use("Bash", "/w/x.rs"), tool_use("read", "/w/y.rs"),
                          tool_use("Read", 7), tool_use("Read", "/w/dir/"),
                          tool_use("Edit", "C:\\src\\win.rs"), tool_use("Read", "/a/e.rs")})}},
           {{"role", "user"}, {"content", "text"}},
       })}};
  EXPECT_EQ(recent_file_names(hook), (std::vector<std::string>{"C:\\src\\win.rs", "e.rs", "d.rs"}));
  EXPECT_TRUE(recent_file_names(json{{"messages", 1}}).empty());
}

// Each row pairs a kind of query with the sources on offer. "now can you fix it as well" has 7
// words, too many to be thin, and refers back through "it" with "fix" as its only content word.
TEST_F(Transcripts, ExpansionPicksItsSourceByTheKindOfQuery) {
  const fs::path transcript =
      write("t.jsonl", line("user", "rename the parser") + line("assistant", "Renamed   it.") +
                           line("user", "go ahead"));
  // Its assistant reply is blank, so it gives no digest and forces the fallback to the messages.
  const fs::path blank = write("blank.jsonl", line("assistant", "   ") + line("user", "q"));
  const json messages = json::array({{{"role", "user"}, {"content", "ship the lexer"}},
                                     {{"role", "assistant"}, {"content", "Shipped."}}});
  const std::vector<std::string> none;
  const std::vector<std::string> files = {"a.rs", "b.rs"};
  const struct {
    const char* name;
    std::string topic;
    json hook;
    std::vector<std::string> files;
    std::string query;
  } cases[] = {
      {"thin, from the transcript",
       "go ahead",
       {{"transcript_path", transcript.string()}},
       none,
       "Previous user: rename the parser | Previous assistant: Renamed   it.\n\nCurrent: go ahead"},
      {"thin, a transcript without digest never falls back",
       "go ahead",
       {{"transcript_path", (home_.path() / "missing.jsonl").string()}, {"messages", messages}},
       none,
       "go ahead"},
      {"thin, from the messages",
       "yes",
       {{"messages", messages}},
       none,
       "User: ship the lexer | Assistant: Shipped.\n\nCurrent: yes"},
      {"back-reference, from the reply",
       "now can you fix it as well",
       {{"transcript_path", transcript.string()}},
       none,
       "now can you fix it as well Renamed it."},
      {"back-reference, blank reply falls back to the messages",
       "now can you fix it as well",
       {{"transcript_path", blank.string()}, {"messages", messages}},
       none,
       "now can you fix it as well User: ship the lexer | Assistant: Shipped."},
      {"back-reference with no source", "now can you fix it as well", json::object(), none,
       "now can you fix it as well"},
      {"standalone, with file names", "rebuild the tokenizer cache tonight please", json::object(),
       files, "rebuild the tokenizer cache tonight please a.rs b.rs"},
      {"thin, no source, with file names", "yes", json::object(), files, "yes a.rs b.rs"},
  };
  for (const auto& c : cases) {
    // The topic is passed as the cleaned query too, so the two are equal and the recall-phrase
    // step has no part in the result.
    EXPECT_EQ(expand_query_with_conversation(c.topic, c.topic, c.hook, c.files), c.query) << c.name;
  }
}

// Runs first with DEBUG unset and then with it set, in one process, so the variable has to be
// looked up at each log call.
TEST_F(Transcripts, ExpansionExplainsItselfOnlyUnderDebug) {
  const fs::path transcript =
      write("t.jsonl", line("user", "rename the parser") + line("assistant", "Renamed.") +
                           line("user", "go ahead"));
  const json hook = {{"transcript_path", transcript.string()}};
  const json messages = {{"messages", json::array({{{"role", "user"}, {"content", "ship it"}}})}};
  env_.set("DEBUG", nullptr);
  ::testing::internal::CaptureStderr();
  // The topic differs from the cleaned query and is thin, so with DEBUG set this call would log
  // two lines.
  expand_query_with_conversation("tell me about go ahead", "go ahead", hook, {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  env_.set("DEBUG", "1");
  // The sizes are those of the digest in bytes: "Previous user: rename the parser" is 32, the
  // separator 3 and "Previous assistant: Renamed." 28, which makes 63. "User: ship it" is 13 and
  // the reply "Renamed." 8.
  const struct {
    std::string cleaned;
    std::string topic;
    json hook;
    std::string log;
  } cases[] = {
      {"go ahead", "go ahead", hook,
       "[hook-prompt] expanding underspecified query (2w) with 63b context from transcript\n"},
      {"yes", "yes", messages,
       "[hook-prompt] expanding underspecified query (1w) with 13b gateway conversation context\n"},
      {"now can you fix it as well", "now can you fix it as well", hook,
       "[hook-prompt] back-reference (7w): appending 8b digest of the previous reply\n"},
      {"tell me about the lexer cache again", "the lexer cache again", json::object(),
       "[hook-prompt] meta-strip: tell me about the lexer cache again -> the lexer cache again\n"
       "[hook-prompt] skipping conversation expansion for standalone query (4w): the lexer cache "
       "again\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // Capturing starts anew for each row, so the expected text is the complete output of one call,
    // including the order of the two lines in the last row.
    expand_query_with_conversation(c.cleaned, c.topic, c.hook, {});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log) << c.topic;
  }
}

}  // namespace
}  // namespace orv::prompt_hook
