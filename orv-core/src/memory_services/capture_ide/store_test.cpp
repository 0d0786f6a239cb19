/*
 * Checks the capture building blocks against real SQLite files and folders, and against tables of
 * literal input. A database test builds its file in a TempDir of its own, through sql() or the
 * gateway fixture, calls the function under test and then reads the rows back or looks at the
 * error chain. The text, number and timestamp rules run through case tables, where SCOPED_TRACE or
 * a streamed value tells which row failed. Tests share no database, so they may run in any order;
 * the session file test also redirects HOME, which is process-wide, through ScopedEnv.
 */
#include "capture_ide/store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/gateway_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::capture_ide {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Serves both as input and as expected value. Without a third argument the timestamp is absent,
// which insert_conversation stamps itself and which the transcript cases below expect; comparing
// turns compares all three fields.
CapturedTurn turn(std::string role, std::string content,
                  std::optional<std::string> timestamp = std::nullopt) {
  return {std::move(role), std::move(content), std::move(timestamp)};
}

// Creates the file when it is missing and closes its connection on return, so the code under test
// opens the database afresh. The ASSERT macros return only from this helper: after a failed setup
// the calling test is marked failed but still runs on.
void sql(const fs::path& file, std::string_view text) {
  auto conn = sqlite::Connection::open(file.string(), sqlite::kReadWrite | sqlite::kCreate);
  ASSERT_TRUE(conn) << conn.error().chain();
  auto done = conn->execute_batch(text);
  ASSERT_TRUE(done) << done.error().chain();
}

// ---- insert_conversation ----

TEST(CaptureIdeInsert, EmptyTurnListTouchesNothing) {
  TempDir dir;
  // The gateway file does not exist, so success here shows that the empty turn list is answered
  // before the path is looked at. The other order would give the "not found" error of the next
  // test.
  auto n = insert_conversation(dir.path() / "missing.db", "codex", "k", "t", {}, std::nullopt);
  ASSERT_TRUE(n) << n.error().chain();
  EXPECT_EQ(*n, 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "missing.db"));
}

TEST(CaptureIdeInsert, MissingGatewayNamesThePathAndCreatesNothing) {
  TempDir dir;
  const fs::path g = dir.path() / "gateway.db";
  std::vector<CapturedTurn> turns{turn("user", "hello there friend")};
  auto n = insert_conversation(g, "codex", "k", "t", turns, std::nullopt);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "gateway.db not found at " + g.string() +
                                     " — start the gateway once so its schema exists");
  // Opening a SQLite file with the create flag would leave a new database behind. The missing file
  // must be reported without that, since the gateway is the one that sets up its schema.
  EXPECT_FALSE(fs::exists(g));
}

TEST(CaptureIdeInsert, WritesConversationAndTurnsInOrder) {
  TempDir dir;
  const fs::path g = dir.path() / "gateway.db";
  testing::create_gateway_db(g);
  // Taken before the insert and compared again at the end, because capture may add rows but must
  // leave the gateway's own catalogue as it was.
  const auto catalogue = testing::gateway_catalogue(g);
  // The explicit length is needed: built from the bare literal, the string would stop at the first
  // NUL and hold only "with". The 14 bytes are 4 + 1 + 3 + 1 + 5; without the two NULs, 12 remain.
  std::vector<CapturedTurn> turns{turn("user", std::string("with\0nul\0bytes", 14)),
                                  turn("assistant", "a timed answer", "2026-07-17 08:05:09")};
  auto n = insert_conversation(g, "hermes", "sess-1", "Hermes · sess-1", turns, std::nullopt);
  ASSERT_TRUE(n) << n.error().chain();
  EXPECT_EQ(*n, 2u);

  auto convs = testing::gateway_conversations(g);
  ASSERT_EQ(convs.size(), 1u);
  EXPECT_EQ(convs[0].id, "ide:hermes:sess-1");
  EXPECT_EQ(convs[0].title, "Hermes · sess-1");
  EXPECT_EQ(convs[0].source, "capture:ide:hermes");
  EXPECT_EQ(convs[0].project_id, std::nullopt);

  auto msgs = testing::gateway_messages(g);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].conversation_id, "ide:hermes:sess-1");
  EXPECT_EQ(msgs[0].role, "user");
  EXPECT_EQ(msgs[0].content, "withnulbytes");
  // No timestamp: the database's own current time, in its form.
  EXPECT_EQ(msgs[0].created_at.size(), 19u);
  // The stamped time differs on every run, so only its shape can be checked: 19 characters as in
  // "YYYY-MM-DD HH:MM:SS", beginning with the century.
  EXPECT_EQ(msgs[0].created_at.substr(0, 2), "20");
  EXPECT_EQ(msgs[1].role, "assistant");
  EXPECT_EQ(msgs[1].created_at, "2026-07-17 08:05:09");
  EXPECT_EQ(testing::gateway_catalogue(g), catalogue);
}

TEST(CaptureIdeInsert, ProjectIsFilledOnceAndNeverReplaced) {
  TempDir dir;
  const fs::path g = dir.path() / "gateway.db";
  testing::create_gateway_db(g);
  testing::add_gateway_project(g, "proj_a", "A", "/a");
  testing::add_gateway_project(g, "proj_b", "B", "/b");
  std::vector<CapturedTurn> turns{turn("user", "hello there friend")};
  struct Step {
    std::optional<std::string> project;
    std::optional<std::string> stored;
  };
  // The steps build on each other, as all of them write to the same conversation. No project
  // leaves it empty, proj_a fills it, proj_b comes too late to replace it, and a later insert
  // without a project does not clear it.
  const Step steps[] = {{std::nullopt, std::nullopt},
                        {"proj_a", "proj_a"},
                        {"proj_b", "proj_a"},
                        {std::nullopt, "proj_a"}};
  for (const auto& step : steps) {
    // Each round appends one message to the same conversation, so the four steps leave four
    // messages; the insert after the loop brings the total to the five expected at the end.
    ASSERT_TRUE(insert_conversation(g, "cursor", "k", "first title", turns, step.project));
    auto convs = testing::gateway_conversations(g);
    ASSERT_EQ(convs.size(), 1u);
    EXPECT_EQ(convs[0].project_id, step.stored);
  }
  // Later inserts keep the first title and append their turns.
  ASSERT_TRUE(insert_conversation(g, "cursor", "k", "other title", turns, std::nullopt));
  EXPECT_EQ(testing::gateway_conversations(g)[0].title, "first title");
  EXPECT_EQ(testing::gateway_messages(g).size(), 5u);
}

TEST(CaptureIdeInsert, AFailingTurnLeavesNoneOfTheConversation) {
  TempDir dir;
  const fs::path g = dir.path() / "gateway.db";
  testing::create_gateway_db(g);
  // The trigger lets the conversation row and two turns through and refuses the third.
  // RAISE(ABORT) undoes only the statement that failed, so the two empty tables at the end show
  // that the function rolls back its whole transaction.
  testing::gateway_exec(
      g,
      "CREATE TRIGGER refuse BEFORE INSERT ON gateway_messages "
      "WHEN NEW.content LIKE '%refuse me%' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  std::vector<CapturedTurn> turns{turn("user", "first good turn"),
                                  turn("assistant", "second good turn"),
                                  turn("user", "please refuse me")};
  auto n = insert_conversation(g, "codex", "k", "t", turns, std::nullopt);
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().chain().find("refused"), std::string::npos) << n.error().chain();
  EXPECT_TRUE(testing::gateway_conversations(g).empty());
  EXPECT_TRUE(testing::gateway_messages(g).empty());
}

TEST(CaptureIdeInsert, ForeignSchemaFailsWithTheDatabaseError) {
  TempDir dir;
  const fs::path g = dir.path() / "gateway.db";
  // The table exists under the right name but lacks the gateway's columns. The expectation
  // searches chain() rather than message(), so it holds whether SQLite's own text is the top error
  // or a cause beneath it.
  sql(g, "CREATE TABLE gateway_conversations (id TEXT, name TEXT);");
  std::vector<CapturedTurn> turns{turn("user", "hello there friend")};
  auto n = insert_conversation(g, "codex", "k", "t", turns, std::nullopt);
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().chain().find("no such column"), std::string::npos) << n.error().chain();
}

// ---- watermarks ----

TEST(CaptureIdeWatermark, RoundTripReplacesAndTypesAreChecked) {
  TempDir dir;
  const fs::path c = dir.path() / "orv-core.db";
  // SQLite's text affinity does not convert blobs, so the literal stays a blob even in a TEXT
  // column. That gives a row which exists, satisfies NOT NULL and still must not be read as a
  // watermark.
  sql(c,
      "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "INSERT INTO metadata VALUES ('capture_ide:blob', X'3432');");
  EXPECT_EQ(capture_cursor_get(c, "capture_ide:x:bytes"), std::nullopt);
  ASSERT_TRUE(capture_cursor_set(c, "capture_ide:x:bytes", "10"));
  ASSERT_TRUE(capture_cursor_set(c, "capture_ide:x:bytes", "25"));
  EXPECT_EQ(capture_cursor_get(c, "capture_ide:x:bytes"), "25");
  // A value stored as a blob is not text.
  EXPECT_EQ(capture_cursor_get(c, "capture_ide:blob"), std::nullopt);
}

TEST(CaptureIdeWatermark, WithoutMetadataTableReadsNothingAndWriteFails) {
  TempDir dir;
  const fs::path c = dir.path() / "orv-core.db";
  sql(c, "CREATE TABLE other (x);");
  // The same missing table is silent for a read and an error for a write: a read may report "no
  // mark yet", but a lost write would let the caller believe the store was recorded.
  EXPECT_EQ(capture_cursor_get(c, "capture_ide:x:bytes"), std::nullopt);
  auto set = capture_cursor_set(c, "capture_ide:x:bytes", "10");
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().chain().find("no such table: metadata"), std::string::npos)
      << set.error().chain();
}

TEST(CaptureIdeWatermark, MarkNumbers) {
  struct Case {
    std::optional<std::string> text;
    std::uint64_t unsigned_value;
    std::int64_t signed_value;
  };
  // The large values sit on the edges of both ranges. 2^64 - 1 fits only the unsigned reading, and
  // 2^64 gives 0 instead of wrapping or stopping at the maximum. 2^63 - 1 fits both, while 2^63 is
  // already too large for the signed one. A minus sign makes the unsigned reading 0, so "-7" never
  // turns into a huge number, and a blank or trailing letter voids the whole text instead of being
  // skipped.
  const Case cases[] = {
      {std::nullopt, 0, 0},
      {"", 0, 0},
      {"+", 0, 0},
      {"-", 0, 0},
      {"123", 123, 123},
      {"+7", 7, 7},
      {"-7", 0, -7},
      {" 7", 0, 0},
      {"7x", 0, 0},
      {"18446744073709551615", 18446744073709551615ull, 0},
      {"18446744073709551616", 0, 0},
      {"9223372036854775807", 9223372036854775807ull, 9223372036854775807ll},
      {"9223372036854775808", 9223372036854775808ull, 0},
      {"-9223372036854775808", 0, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    EXPECT_EQ(unsigned_mark(c.text), c.unsigned_value);
    EXPECT_EQ(signed_mark(c.text), c.signed_value);
  }
}

// ---- editor state database ----

TEST(CaptureIdeVscdb, OnlyTextArraysGiveElements) {
  TempDir dir;
  const fs::path v = dir.path() / "state.vscdb";
  // The value column has blob affinity, which keeps each value in the type it was inserted with.
  // So 'arr' stays text and is accepted, while 'blob' holds a valid array and is refused for its
  // type alone. Whitespace after the array is allowed, but the extra "x" in 'junk' makes the whole
  // value invalid; no partial array is returned.
  sql(v,
      "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
      "INSERT INTO ItemTable VALUES ('arr', '[{\"text\":\"a\"}, 2]  \n');"
      "INSERT INTO ItemTable VALUES ('obj', '{\"a\":1}');"
      "INSERT INTO ItemTable VALUES ('blob', CAST('[1,2]' AS BLOB));"
      "INSERT INTO ItemTable VALUES ('junk', '[1,2] x');"
      "INSERT INTO ItemTable VALUES ('bad', '[1,');"
      "INSERT INTO ItemTable VALUES ('null', NULL);");
  auto conn = sqlite::Connection::open_read_only(v.string());
  ASSERT_TRUE(conn) << conn.error().chain();
  // Declared after the connection so that it is destroyed first: its prepared statement has to be
  // finalized before the connection closes. One reader serves all the keys below, which also shows
  // that each read leaves the statement ready for the next.
  VscdbReader reader(*conn);
  auto arr = read_vscdb_value(reader, "arr");
  ASSERT_EQ(arr.size(), 2u);
  EXPECT_EQ(arr[0]["text"], "a");
  EXPECT_EQ(arr[1], 2);
  for (const char* key : {"obj", "blob", "junk", "bad", "null", "absent"}) {
    EXPECT_TRUE(read_vscdb_value(reader, key).empty()) << key;
  }
  // The reader's statement serves a read after the empty ones.
  EXPECT_EQ(read_vscdb_value(reader, "arr").size(), 2u);

  TempDir other;
  sql(other.path() / "empty.vscdb", "CREATE TABLE t (x);");
  auto plain = sqlite::Connection::open_read_only((other.path() / "empty.vscdb").string());
  ASSERT_TRUE(plain);
  // Here preparing the shared statement already fails, because ItemTable does not exist. The
  // caller gets the same empty list as for an absent key.
  VscdbReader no_table(*plain);
  EXPECT_TRUE(read_vscdb_value(no_table, "arr").empty());
}

// ---- transcript lines and Hermes rows ----

TEST(CaptureIdeJsonl, LinesToTurns) {
  struct Case {
    const char* line;
    std::vector<CapturedTurn> turns;
  };
  // A line's role may come from "role" or "type", inside "message" or beside it; "human" becomes
  // "user", and the match is case-sensitive, so "Assistant" is dropped. Length is measured after
  // trimming: 7 bytes are too short, 8 are kept. Content inside "message" decides even when it
  // holds no text, so the image-only line does not fall back to its top-level text; a message
  // without content does. The line must be JSON to its end, so trailing words discard it.
  const Case cases[] = {
      {R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"look at this"},{"type":"tool_result","content":"x"}]}})",
       {turn("user", "look at this")}},
      {R"({"role":"human","content":"  hi from human  "})", {turn("user", "hi from human")}},
      {R"({"type":"assistant","message":{"content":"an answer here"}})",
       {turn("assistant", "an answer here")}},
      {R"({"role":"system","content":"system words here"})", {}},
      {R"({"role":"Assistant","content":"wrong case role"})", {}},
      {R"({"role":"user","content":"1234567"})", {}},
      {R"({"role":"user","content":" 12345678 "})", {turn("user", "12345678")}},
      {R"({"role":"user","content":"<command-name>/clear</command-name>"})", {}},
      {R"({"message":{"role":"user","content":[{"type":"image"}]},"content":"top level text"})",
       {}},
      {R"({"role":"user","message":{"role":"assistant"},"content":"top level text"})",
       {turn("user", "top level text")}},
      {R"({"role":"user","content":"two text blocks"} trailing)", {}},
      {"not json at all", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(read_jsonl_session(c.line), c.turns);
  }
  // Lines end at line feeds, a carriage return before one is dropped.
  auto many = read_jsonl_session(
      "{\"role\":\"user\",\"content\":\"first question\"}\r\n\n"
      "{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"part "
      "one\"},{\"type\":\"text\",\"text\":\"part two\"}]}");
  // The input has three line feeds' worth of edge cases: a CRLF ending, a blank line that gives no
  // turn, and a last line without a line feed that still counts. The two text parts of the second
  // turn are joined by a single line feed.
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[0], turn("user", "first question"));
  EXPECT_EQ(many[1], turn("assistant", "part one\npart two"));
}

TEST(CaptureIdeParts, TextOfOnePart) {
  using nlohmann::json;
  struct Case {
    const char* name;
    json part;
    std::optional<std::string> text;
  };
  // An empty "text" gives a present but empty string, which differs from nothing: the part was
  // text, it just had no words. The "type" must match exactly and be a string, and an object that
  // merely has a "text" member does not qualify.
  const Case cases[] = {
      {"text part", {{"type", "text"}, {"text", "hello there"}}, "hello there"},
      {"text part, empty text", {{"type", "text"}, {"text", ""}}, ""},
      {"text part without text", {{"type", "text"}}, std::nullopt},
      {"text part with a number", {{"type", "text"}, {"text", 7}}, std::nullopt},
      {"other type with a string text", {{"type", "tool_use"}, {"text", "x"}}, std::nullopt},
      {"type in capitals", {{"type", "Text"}, {"text", "x"}}, std::nullopt},
      {"type not a string", {{"type", 1}, {"text", "x"}}, std::nullopt},
      {"text without type", {{"text", "x"}}, std::nullopt},
      {"image", {{"type", "image"}, {"source", "a.png"}}, std::nullopt},
      {"plain string", "plain words", "plain words"},
      {"number", 42, std::nullopt},
      {"array", json::array({"a"}), std::nullopt},
      {"null", nullptr, std::nullopt},
      {"boolean", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(part_text(c.part), c.text) << c.name;
}

TEST(CaptureIdeHermes, RowsToTurns) {
  struct Case {
    const char* content;
    double secs;
    std::optional<CapturedTurn> want;
  };
  // NaN stands in for an unusable time. Converting it to an integer is undefined in C++, so it
  // must be caught before the milliseconds are computed; the expected result is the epoch.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 1784275509.75 seconds are 1784275509750 ms, and the fraction is floored away to 08:05:09. JSON
  // objects and arrays are reduced to their texts, even after leading blanks, but text that only
  // looks like JSON, as "{not json but long}", is kept as it stands. The role "tool" passes
  // through here, although the transcript reader accepts only user and assistant turns.
  const Case cases[] = {
      {"plain text row", 1784275509.75, turn("tool", "plain text row", "2026-07-17 08:05:09")},
      {"[1,2,3]", 0, std::nullopt},
      {R"(  {"type":"text","text":"object text part"})", 0,
       turn("tool", "object text part", "1970-01-01 00:00:00")},
      {R"([{"type":"text","text":"one part"},"second string",{"type":"image"}])", 0,
       turn("tool", "one part\nsecond string", "1970-01-01 00:00:00")},
      {"{not json but long}", 0, turn("tool", "{not json but long}", "1970-01-01 00:00:00")},
      {"short", 0, std::nullopt},
      {"<system-reminder> injected", 0, std::nullopt},
      {"nan timestamp row", nan, turn("tool", "nan timestamp row", "1970-01-01 00:00:00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(hermes_row_to_turn("tool", c.content, c.secs), c.want);
  }
}

TEST(CaptureIdeNoise, EveryMarkerCountsOnlyWithinTheFirst200Characters) {
  // This list repeats the markers the filter knows, so a marker added there is tested only once it
  // is added here too. They are all ASCII, which lets the positions below be computed from size().
  const char* markers[] = {"<local-command-",
                           "<command-name>",
                           "<command-message>",
                           "<command-args>",
                           "<command-stdout>",
                           "<orv_ground_truth>",
                           "__orv_worker_warmup",
                           "__brainloader_warmup",
                           "You are orv's routing layer",
                           "orv GROUND TRUTH",
                           "QUARN GROUND TRUTH",
                           "<system-reminder>",
                           "Caveat: The messages below were generated"};
  for (std::string marker : markers) {
    SCOPED_TRACE(marker);
    EXPECT_TRUE(is_noise_turn(marker));
    EXPECT_TRUE(is_noise_turn("ordinary words " + marker + " more"));
    // Ending exactly at character 200 counts; one character later does not.
    const std::string ends_at_200 = std::string(200 - marker.size(), 'x') + marker;
    // For "<system-reminder>", 17 characters long, the padding is 183, so the marker ends at
    // character 200. With one more "x" in front, the window cuts off the closing ">" and no longer
    // holds the whole marker.
    EXPECT_TRUE(is_noise_turn(ends_at_200));
    EXPECT_FALSE(is_noise_turn("x" + ends_at_200));
    EXPECT_FALSE(is_noise_turn(std::string(250, 'y') + marker));
  }
  // Characters, not bytes: 183 two-byte characters and the marker make 200.
  std::string accented;
  // 183 characters plus the 17 of the marker make 200, yet they take 366 + 17 = 383 bytes. A
  // window counted in bytes would end within the accents and miss the marker.
  for (int i = 0; i < 183; ++i) accented += "é";
  EXPECT_TRUE(is_noise_turn(accented + "<system-reminder>"));
  EXPECT_FALSE(is_noise_turn(accented + "é<system-reminder>"));
  EXPECT_FALSE(is_noise_turn("a plain question about code"));
}

// ---- files, ids, folders, times ----

TEST(CaptureIdeFiles, ClaudeSessionFilesAgeWindowAndLinkCycle) {
  TempDir home;
  // Points the home folder at the temporary directory, so the walk reads these files and not the
  // transcripts of whoever runs the test.
  testing::ScopedEnv env("HOME", home.path().c_str());
  const fs::path fresh = home.write(".claude/projects/p1/a.jsonl", "{}\n");
  const fs::path old = home.write(".claude/projects/p2/deep/b.jsonl", "{}\n");
  home.write(".claude/projects/p1/notes.txt", "x");
  home.write(".claude/projects/p1/c.jsonl.bak", "x");
  // Two hours old puts the file outside a window of 1 hour and inside one of 3, with enough margin
  // that the test's own running time does not matter. A window of 0 turns the age check off.
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));
  // The link leads back to the top of the walk. Without the rule of entering a folder once, the
  // same two files would turn up again under p2/loop, and again below that.
  fs::create_directory_symlink(home.path() / ".claude/projects",
                               home.path() / ".claude/projects/p2/loop");

  auto all = claude_session_files(0);
  // Directory iteration has no fixed order, so the result is sorted before it is compared with the
  // expected list.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<fs::path>{fresh, old}));
  EXPECT_EQ(claude_session_files(1), std::vector<fs::path>{fresh});
  EXPECT_EQ(claude_session_files(3).size(), 2u);

  testing::ScopedEnv no_home("HOME", nullptr);
  EXPECT_TRUE(claude_session_files(0).empty());
}

TEST(CaptureIdeFiles, AnyDepthWalkEntersEachFolderOnce) {
  TempDir dir;
  const fs::path root = dir.path() / "sessions";
  const fs::path a = dir.write("sessions/2025/01/a.jsonl", "");
  const fs::path b = dir.write("sessions/b.jsonl", "");
  dir.write("sessions/2025/skip.json", "");
  // The first link closes a cycle to the root; the second is another way into a folder that the
  // walk reaches anyway. Folders are told apart by device and inode, not by path, so a.jsonl is
  // listed once although two routes lead to it.
  fs::create_directory_symlink(root, root / "2025" / "01" / "back-to-top");
  fs::create_directory_symlink(root / "2025", root / "again");
  auto files = jsonl_files_any_depth(root);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{a, b}));
  EXPECT_TRUE(jsonl_files_any_depth(dir.path() / "absent").empty());
}

TEST(CaptureIdeIds, ShortIdAndStoreId) {
  // The id keeps 6 of the hash's 32 bytes, written as 12 hex digits. Ids appear in stored
  // watermark keys and conversation names only as text, so these fixed values also guard against a
  // change of length or letter case.
  EXPECT_EQ(short_id("abc"), "ba7816bf8f01");
  EXPECT_EQ(short_id(""), "e3b0c44298fc");
  EXPECT_EQ(store_id("/home/u/.hermes/state.db"), short_id("/home/u/.hermes/state.db"));
  // The byte 0xff never occurs in UTF-8 and is replaced by the three bytes of U+FFFD before
  // hashing. In both literals the "." ends the hex escape; a hex digit there would be taken as
  // part of it.
  EXPECT_EQ(store_id(fs::path("/tmp/bad\xff.jsonl")), short_id("/tmp/bad\xEF\xBF\xBD.jsonl"));
}

TEST(CaptureIdeText, SessionCwdTakesTheMostNamedFolder) {
  // "/a" is named twice and "/b" once. The last line is cut off in the middle, as in a transcript
  // still being written; it is skipped without spoiling the count of the others.
  EXPECT_EQ(session_cwd("{\"cwd\":\"/a\"}\n{\"cwd\":\"/b\"}\n{\"x\":1,\"cwd\":\"/a\"}\n{\"cwd\":"),
            "/a");
  // Only a string "cwd" at the top level of a line counts: another key, a nested one and a number
  // all give nothing.
  EXPECT_EQ(session_cwd("{\"dir\":\"/a\"}\n{\"nested\":{\"cwd\":\"/b\"}}\n{\"cwd\":3}\n"),
            std::nullopt);
  EXPECT_EQ(session_cwd(""), std::nullopt);
  // A line that names the key twice is still one line: "/b" once, "/a" twice.
  EXPECT_EQ(session_cwd("{\"cwd\":\"/b\",\"meta\":{\"cwd\":\"/x\"}}\r\n{\"cwd\":\"/a\"}\n"
                        "{\"cwd\":\"/a\"}"),
            "/a");
}

TEST(CaptureIdeText, MsToTimestamp) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // Negative times show that the division floors instead of truncating: -1 ms belongs to second
  // -1, which is 23:59:59, while truncation would give 00:00:00 of the next day. Likewise -1001 ms
  // falls into second -2. The two 64-bit limits lie outside the calendar and give an empty text.
  const Case cases[] = {
      {0, "1970-01-01 00:00:00"},
      {-1, "1969-12-31 23:59:59"},
      {999, "1970-01-01 00:00:00"},
      {-1000, "1969-12-31 23:59:59"},
      {-1001, "1969-12-31 23:59:58"},
      {1784275509999, "2026-07-17 08:05:09"},
      {std::numeric_limits<std::int64_t>::max(), ""},
      {std::numeric_limits<std::int64_t>::min(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ms_to_timestamp(c.ms), c.text) << c.ms;
}

TEST(CaptureIdeText, NamePrefixCutsAtCharacterBoundaries) {
  EXPECT_EQ(name_prefix("abc", 8), "abc");
  EXPECT_EQ(name_prefix("abcdefgh", 8), "abcdefgh");
  EXPECT_EQ(name_prefix("abcdefghi", 8), "abcdefgh");
  EXPECT_EQ(name_prefix("abcdefgé", 8), "abcdefg");  // é's second byte would be the ninth
  // The text is 7 bytes long and "é" takes the sixth and seventh. Cutting at 6 would keep half of
  // it, so the cut moves back to 5.
  EXPECT_EQ(name_prefix("abcdeé", 6), "abcde");
}

}  // namespace
}  // namespace orv::capture_ide
