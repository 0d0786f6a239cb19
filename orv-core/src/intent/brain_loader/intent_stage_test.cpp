// The intent stage against a real core file, memory.db and the fixture MCP
// server over stdio: the "log:" command, the sessions each sentence leaves,
// intent commands, the fallback chat server and the gateway lane; and the
// update-check marker at its 12-hour edge.
#include "brain_loader/intent_stage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conversations/recorder.h"
#include "db/database.h"
#include "memory/search_result.h"
#include "support/brain_project.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "user_time/time_text.h"
#include "util/file.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using std::chrono::hours;
using std::chrono::seconds;
using std::chrono::system_clock;

// Drives the intent stage end to end in a test project, with a fixture server that records the
// calls reaching it. A sentence goes in through run(), and the checks then read the returned
// answer, the rows left in the session, entry and log tables, and the calls the server saw. Tests
// steer the outcome beforehand by storing a session_config such as this one, inserting mappings,
// dropping a table or setting caller_injected_memories. The prefix and marker tests need none of
// this and call their functions directly.
constexpr std::string_view kFallbackConfig =
    R"({"requires_session": false, "is_fallback": true, "fallback_tool": "chat", "fallback_param": "message"})";

// ---------------------------------------------------------------------------
// The work-log command's prefix.

TEST(WorkLogMessage, OnlyAnExactLowerCasePrefixAtTheStartIsACommand) {
  struct Case {
    std::string_view query;
    // None means the sentence is no command at all; an empty string means a command with nothing
    // to log. The two must stay apart, because an empty note is still written.
    std::optional<std::string> message;
  };
  // In the third case all three prefixes go and the rest is trimmed at both ends, leaving "twice".
  // In "log: log: kept" the space after the first prefix ends the stripping, so the second one
  // stays as text.
  const std::vector<Case> cases = {
      {"log: fixed the build", "fixed the build"},
      {"log:log: fixed the build", "fixed the build"},
      {"log:log:log:  twice  ", "twice"},
      {"log:", ""},
      {"log:   \t", ""},
      // Only directly repeated prefixes go.
      {"log: log: kept", "log: kept"},
      {"Log: capital", std::nullopt},
      {"LOG: shout", std::nullopt},
      {" log: indented", std::nullopt},
      {"log", std::nullopt},
      {"logged: nothing", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(work_log_message(c.query), c.message) << c.query;
}

// ---------------------------------------------------------------------------
// The update-check marker.

class UpdateMarker : public ::testing::Test {
 protected:
  fs::path marker() const { return dir_.path() / ".orv" / "last_update_check"; }
  // The folder has to be made first, since an ofstream does not create missing directories. The
  // stream is a temporary, so it is flushed and closed before the function returns.
  void write(std::string_view text) {
    fs::create_directories(marker().parent_path());
    std::ofstream(marker()) << text;
  }
  // A missing file becomes a text that no valid marker can equal, so a check on it fails with a
  // readable message.
  std::string read() const { return util::read_file(marker()).value_or("<missing>"); }
  // Writes UTC with a "Z" and whole seconds. A time with a fraction of a second would not survive
  // the round trip.
  static std::string stamp(system_clock::time_point at) {
    const std::time_t t = system_clock::to_time_t(at);
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    // The format gives 20 characters, as in "2026-01-01T00:00:00Z", which fit here with the
    // terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
  }
  orv::testing::TempDir dir_;
  // A whole second, so that stamps written and read back compare exactly.
  const system_clock::time_point now_ =
      system_clock::time_point(seconds(1'767'225'600));  // 2026-01-01
};

TEST_F(UpdateMarker, DueFromTwelveHoursAndRewrittenWithTheTimeOfTheCheck) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // none: no marker
    bool due;
  };
  // The limit counts as due: exactly 12 hours is true, one second less is false. The offset case
  // is 13:00 UTC, 11 hours before now_, and would look only 10 hours old if the offset were
  // ignored. The stored-time text is one hour old but not in RFC 3339 form, so it is due like any
  // other unreadable marker.
  const std::vector<Case> cases = {
      {"no marker", std::nullopt, true},
      {"11 hours", stamp(now_ - hours(11)), false},
      {"one second short of 12 hours", stamp(now_ - hours(12) + seconds(1)), false},
      {"12 hours", stamp(now_ - hours(12)), true},
      {"two days", stamp(now_ - hours(48)), true},
      {"an hour ahead", stamp(now_ + hours(1)), false},
      {"with an offset, 11 hours", "2025-12-31T14:00:00+01:00", false},
      {"surrounded by white space", "\n  " + stamp(now_ - hours(1)) + "  \n", false},
      {"not a time", "yesterday", true},
      {"a stored-time text", "2025-12-31 23:00:00", true},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    // Each case starts without the folder; otherwise the marker written by a due case would decide
    // the next one.
    fs::remove_all(dir_.path() / ".orv");
    if (c.stored) write(*c.stored);
    EXPECT_EQ(claim_update_check(marker(), now_), c.due) << c.name;
    const std::string after = read();
    if (c.due) {
      // A due check replaces whatever was stored, even unreadable text, with the time passed in.
      EXPECT_EQ(user_time::read_rfc3339(after), now_) << c.name << ": " << after;
    } else {
      // A check that is not due leaves the file byte for byte, including the white space around
      // the stamp. Reading stored is valid here because the one case without it is due.
      EXPECT_EQ(after, *c.stored) << c.name;
    }
  }
}

TEST_F(UpdateMarker, TheFolderItCreatesIsTheOwnersOnlyAndAnUnwritableMarkerStaysDue) {
  // The folder does not exist yet, so this call has to create it, and its mode can be tested
  // below.
  ASSERT_TRUE(claim_update_check(marker(), now_));
  struct stat st {};
  ASSERT_EQ(::stat(marker().parent_path().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: all for the owner, none for
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder where the marker should be: nothing can be written, every call
  // is due and none fails.
  fs::remove_all(marker());
  fs::create_directories(marker());
  // Asked twice, because a claim that could not be stored must not silence the next one.
  EXPECT_TRUE(claim_update_check(marker(), now_));
  EXPECT_TRUE(claim_update_check(marker(), now_));
  EXPECT_TRUE(fs::is_directory(marker()));
}

TEST(UpdateMarkerPath, SitsInTheDotOrvFolderOfTheProject) {
  orv::testing::TempDir dir;
  orv::testing::EnvGuard env;
  // The expected path is built from this variable, not from the folder the test happens to run in.
  env.set("ORV_PROJECT_PATH", dir.path().c_str());
  EXPECT_EQ(update_check_marker_path(), dir.path() / ".orv" / "last_update_check");
}

// ---------------------------------------------------------------------------
// The stage, through a loader over a real core file and the fixture server.

class IntentStage : public orv::testing::BrainProjectTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base only returns from the base, so it is caught here before later
    // steps use a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    // These are cleared so that settings of the machine running the tests cannot change scope,
    // stack, search or result count.
    for (const char* name :
         {"ORV_BRAIN_MEMORY_ACTIVE_SCOPE", "ORV_BRAIN_MEMORY_ACTIVE_PROJECT", "ORV_STACK",
          "ORV_MEMORY_ROOT", "ORT_DYLIB_PATH", "ORV_WORKER_SOCKET_SEARCH", "ORV_MEMORY_TOP_K"})
      env_.set(name, nullptr);
    // With updates on, each sentence could also touch the update marker. The test of the update
    // check turns them on again itself.
    env_.set("ORV_AUTO_UPDATE", "off");
    log_fixture_calls();
    // The stored seed mappings would answer many sentences; each test
    // brings the ones it needs.
    exec(*db_, "DELETE FROM intent_mappings");
    const json text{{"type", "string"}};
    // The catalogue rows have to agree with the tests: "chat" with its "message" parameter is what
    // kFallbackConfig names, and "get_forecast" is the target of the weather mapping.
    ASSERT_NO_FATAL_FAILURE(add_fixture_server(
        "assistant", {"--routing-tools", "--intent-tools"},
        {
            {"chat", "Answers a message", obj({{"message", text}})},
            {"get_forecast", "Weather forecast for a city", obj({{"city", text}}, {"city"})},
            {"echo", "Echoes its text", obj({{"text", text}})},
        }));
    // Comes last, so the loader is built with the environment already cleared.
    open_loader();
  }
  // Replaces the whole session_config of the server's row. Both arguments are pasted into the SQL
  // text, so neither may hold a single quote. Tests call it after the loader is built and thus
  // rely on the stage reading the row when a sentence runs.
  void make_fallback(std::string_view server, std::string_view config = kFallbackConfig) {
    exec(*db_, "UPDATE mcp_servers SET session_config = '" + std::string(config) +
                   "' WHERE name = '" + std::string(server) + "'");
  }

  Result<BrainLoader::IntentAnswer> run(std::string_view query, bool json_mode = false) {
    return loader_->process_intent(query, json_mode);
  }
  // The query must give a single number, since std::stoi throws on other text.
  int count(std::string_view sql) { return std::stoi(one(*db_, sql)); }
  int sessions() { return count("SELECT COUNT(*) FROM conversation_sessions"); }
  // A session counts as open while its end_time is NULL; a finished sentence should leave none.
  int open_sessions() {
    return count("SELECT COUNT(*) FROM conversation_sessions WHERE end_time IS NULL");
  }
  // Sorting by rowid gives the answers in the order they were recorded.
  std::vector<std::string> responses() {
    return texts(*db_, "SELECT ai_response FROM conversation_entries ORDER BY rowid");
  }
  std::vector<json> calls() const { return arrived(); }
};

TEST_F(IntentStage, AWorkLogCommandWritesOneRowAndOpensNoSession) {
  auto answer = run("log:log: fixed the build");
  ASSERT_TRUE(answer) << answer.error().chain();
  EXPECT_EQ(answer->first, "✅ Logged: fixed the build");
  EXPECT_TRUE(answer->second.empty());
  // Joining with || yields NULL as soon as one part is NULL, so the session id goes through ifnull
  // to keep the row readable. The single expected element also proves that the doubled prefix made
  // one row.
  EXPECT_EQ(
      texts(
          *db_,
          "SELECT message || '|' || category || '|' || source || '|' || ifnull(session_id, 'NULL') "
          "FROM work_logs"),
      std::vector<std::string>{"fixed the build|general|ld4|NULL"});
  EXPECT_EQ(sessions(), 0);

  auto empty = run("log:");
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_EQ(empty->first, "✅ Logged: ");
  // quote() shows an empty string as '' and a missing value as NULL, which a plain read might not
  // tell apart.
  EXPECT_EQ(one(*db_, "SELECT quote(message) FROM work_logs ORDER BY id DESC LIMIT 1"), "''");
  EXPECT_EQ(sessions(), 0);
}

TEST_F(IntentStage, AWorkLogEntryJoinsTheLoadersOpenSessionElseTheNewestRecordedOne) {
  // A session another recorder left: the newest one recorded.
  conversations::ConversationRecorder other(db_);
  // Left open on purpose, by a recorder that is not the loader's. The loader has no session of its
  // own yet, so "first" must attach to this one.
  auto older = other.start_session();
  ASSERT_TRUE(older);
  ASSERT_TRUE(run("log: first"));
  // One the loader itself holds open wins over any recorded later.
  auto mine = loader_->conversation_recorder()->start_session();
  ASSERT_TRUE(mine);
  // Backdating makes the loader's session the older of the two. Choosing by newest start alone
  // would now return *older, so *mine in the second row shows that the loader's own open session
  // takes precedence.
  exec(*db_,
       "UPDATE conversation_sessions SET start_time = '2000-01-01 00:00:00' WHERE session_id = '" +
           *mine + "'");
  ASSERT_TRUE(run("log: second"));
  EXPECT_EQ(texts(*db_, "SELECT ifnull(session_id, 'NULL') FROM work_logs ORDER BY id"),
            (std::vector<std::string>{*older, *mine}));
}

TEST_F(IntentStage, AWorkLogThatCannotBeWrittenFailsTheStage) {
  // Without the table the insert has to fail, and the failure must reach the caller instead of a
  // "Logged" answer.
  exec(*db_, "DROP TABLE work_logs");
  auto answer = run("log: lost");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().chain().find("work_logs"), std::string::npos) << answer.error().chain();
}

TEST_F(IntentStage, AnUnmatchedSentenceGoesToTheFallbackChatToolAndIsRecorded) {
  make_fallback("assistant");
  ::testing::internal::CaptureStderr();
  // The trailing blank, line break and blank test two things: the tool receives the sentence
  // unchanged, while the answer comes out without them.
  auto answer = run("tell me a joke \n ");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer) << answer.error().chain();
  EXPECT_EQ(answer->first, "Chat reply: tell me a joke");
  EXPECT_TRUE(answer->second.empty());
  EXPECT_EQ(answer->first.find("No intent found for query"), std::string::npos);
  // Fatal on purpose, as the next check reads the first element.
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0],
            json({{"tool", "chat"}, {"arguments", {{"message", "tell me a joke \n "}}}}));
  EXPECT_EQ(sessions(), 1);
  // The session was opened for this sentence and must be ended by it too.
  EXPECT_EQ(open_sessions(), 0);
  EXPECT_EQ(responses(), std::vector<std::string>{"Chat reply: tell me a joke"});
  EXPECT_EQ(one(*db_, "SELECT interaction_type FROM conversation_entries"), "qo_command");
}

TEST_F(IntentStage, AFallbackThatCannotAnswerIsNoIntentFound) {
  struct Case {
    const char* name;
    std::optional<std::string> config;  // of "assistant"; none: no fallback server
    std::string query;
  };
  // Four ways to the same answer: no fallback named, a reply that reports a missing provider, a
  // tool the server does not have, and a config that says false although it names a tool.
  const std::vector<Case> cases = {
      {"no fallback server", std::nullopt, "tell me a joke"},
      {"the answer says the provider is missing", std::string(kFallbackConfig),
       "hello provider_not_configured"},
      {"the chat tool fails",
       R"({"is_fallback": true, "fallback_tool": "no_such_tool", "fallback_param": "message"})",
       "tell me a joke"},
      {"fallback switched off", R"({"is_fallback": false, "fallback_tool": "chat"})",
       "tell me a joke"},
  };
  // The cases share one database, so sessions add up: one after the first case, four after the
  // last.
  int expected_sessions = 0;
  for (const auto& c : cases) {
    // "No fallback server" is expressed by a config without the is_fallback key, which also wipes
    // the config of the case before.
    make_fallback("assistant", c.config.value_or(R"({"requires_session": false})"));
    auto answer = run(c.query);
    // Even a failing chat tool leaves the stage successful; the failure shows only as the "no
    // intent" text.
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().chain();
    EXPECT_EQ(answer->first, "No intent found for query") << c.name;
    ++expected_sessions;
    EXPECT_EQ(sessions(), expected_sessions) << c.name;
    EXPECT_EQ(open_sessions(), 0) << c.name;
    EXPECT_EQ(responses().back(), "No intent found for query") << c.name;
  }
}

TEST_F(IntentStage, TheGatewayLaneAsksNoFallbackAndClosesItsSessionWithoutEntry) {
  make_fallback("assistant");
  // Set directly on the loader, because run() passes no such option.
  loader_->caller_injected_memories = true;
  ::testing::internal::CaptureStderr();
  auto answer = run("tell me a joke");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer) << answer.error().chain();
  // The answer is empty rather than "No intent found for query", so the caller gets no text it
  // might show.
  EXPECT_EQ(answer->first, "");
  EXPECT_TRUE(answer->second.empty());
  EXPECT_NE(
      err.find(
          "[BrainLoader] LLM fallback suppressed — gateway lane answers from injected context\n"),
      std::string::npos)
      << err;
  // A fallback is configured, so an empty list proves the lane held the call back.
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(sessions(), 1);
  EXPECT_EQ(open_sessions(), 0);
  EXPECT_TRUE(responses().empty());
}

TEST_F(IntentStage, IntentCommandsAnswerAsTheyAreAndChangeNothingOnTheGatewayLane) {
  const std::string add = "add intent mapping: CPU Load → Monitor::Get_CPU";
  loader_->caller_injected_memories = true;
  ASSERT_TRUE(run(add));
  // The sentence succeeded, yet no row was written: on this lane an add is read-only.
  EXPECT_EQ(count("SELECT COUNT(*) FROM intent_mappings"), 0);

  // The same sentence off the lane now writes its row, so the flag alone makes the difference.
  loader_->caller_injected_memories = false;
  auto added = run(add);
  ASSERT_TRUE(added) << added.error().chain();
  EXPECT_TRUE(added->first.starts_with("✅ **ADDED INTENT MAPPING**")) << added->first;
  EXPECT_EQ(count("SELECT COUNT(*) FROM intent_mappings"), 1);

  // The listing stays on the gateway lane.
  loader_->caller_injected_memories = true;
  auto listed = run("show me my intents");
  ASSERT_TRUE(listed) << listed.error().chain();
  EXPECT_NE(listed->first.find("📋 **INTENT MAPPINGS**"), std::string::npos) << listed->first;

  // Each answer is one closed session with its entry, except the lane's
  // unmatched add, which has none.
  EXPECT_EQ(sessions(), 3);
  EXPECT_EQ(open_sessions(), 0);
  EXPECT_EQ(responses(), (std::vector<std::string>{added->first, listed->first}));
  EXPECT_TRUE(calls().empty());
}

TEST_F(IntentStage, AMatchedIntentRunsItsToolInOneSession) {
  // The city comes from the mapping's stored parameters, and the keyword is just one word of the
  // sentence.
  exec(*db_,
       "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) "
       "VALUES ('weather', 'assistant', 'get_forecast', 1, '{\"city\":\"Paris\"}')");
  // A fallback is available as well, so the single call below shows that a match keeps the chat
  // tool out.
  make_fallback("assistant");
  auto answer = run("weather in Paris");
  ASSERT_TRUE(answer) << answer.error().chain();
  EXPECT_NE(answer->first.find("Forecast for Paris: sunny"), std::string::npos) << answer->first;
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0]["tool"], "get_forecast");
  EXPECT_EQ(sessions(), 1);
  EXPECT_EQ(open_sessions(), 0);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM conversation_entries WHERE interaction_type = 'qo_command'"), 1);
}

TEST_F(IntentStage, AHandlerFailureIsRecordedAsAnErrorAnswerAndFailsTheStage) {
  make_fallback("assistant");
  // Removes the table the listing reads, to force an error from inside the handler.
  exec(*db_, "DROP TABLE intent_mappings");
  // The listing is the one intent command whose read failing is an error.
  auto answer = run("show me my intents");
  ASSERT_FALSE(answer);
  // The entry holds the same error chain the caller receives, with "Error: " in front.
  EXPECT_EQ(responses(), std::vector<std::string>{"Error: " + answer.error().chain()});
  EXPECT_EQ(open_sessions(), 0);
  // A handler error is not treated as an unmatched sentence, so the configured fallback is not
  // asked.
  EXPECT_TRUE(calls().empty());
}

TEST_F(IntentStage, DebugLinesOpenTheStage) {
  env_.set("DEBUG", "");
  // Two rows, to give the count in the debug line a value other than zero.
  exec(*db_,
       "INSERT INTO intent_mappings (keyword, server_name, tool_name) VALUES ('a', 's', 't'), "
       "('b', 's', 't')");
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // A work-log command needs no mappings, yet the count is printed, so the debug lines come before
  // that branch.
  auto answer = run("log: debugged");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer) << answer.error().chain();
  // The version after "(v" is left open, so a new release does not break the test.
  EXPECT_TRUE(err.starts_with("🚀 **orv COMMAND TRIGGERED** (v")) << err;
  EXPECT_NE(err.find(")\nQuery: log: debugged\n🔍 **DEBUG**: intent_mappings count: 2\n"
                     "🚀 Creating global connection pool (persists across commands)\n"),
            std::string::npos)
      << err;
  // Compared whole: standard output carries the log line alone, and the debug lines stay on
  // standard error.
  EXPECT_EQ(out, "📝 [Work Log][Unknown]: debugged\n");
}

TEST_F(IntentStage, TheUpdateCheckRunsFromTheStageOnlyWhenUpdatesAreOn) {
  const fs::path marker = dir_.path() / ".orv" / "last_update_check";
  // Updates are still off from SetUp, so this sentence must leave no marker.
  ASSERT_TRUE(run("log: a"));
  EXPECT_FALSE(fs::exists(marker));
  // Removing the variable is enough to turn the check on.
  env_.set("ORV_AUTO_UPDATE", nullptr);
  ASSERT_TRUE(run("log: b"));
  ASSERT_TRUE(fs::exists(marker));
  const auto stored = user_time::read_rfc3339(util::read_file(marker).value());
  ASSERT_TRUE(stored);
  // The stage uses the real clock, so the stamp is compared with a margin instead of exactly.
  EXPECT_LT(std::chrono::abs(system_clock::now() - *stored), std::chrono::minutes(1));
}

// ---------------------------------------------------------------------------
// The sentence's context.

class SentenceContext : public IntentStage {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(IntentStage::SetUp());
    auto memory = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(memory) << memory.error().chain();
    exec(**memory, orv::testing::kTeaChunksSql);
    // The loader opens memory.db beside the core file when it is built.
    open_loader();
    // Without this handle the memory checks would not be testing memory.db.
    ASSERT_NE(loader_->memory_db(), nullptr);
  }
  static std::vector<std::string> ids(const ExecutionContext& context) {
    std::vector<std::string> out;
    for (const auto& hit : context.memories) out.push_back(hit.chunk_id);
    return out;
  }
};

TEST_F(SentenceContext, CarriesTheSessionThePresenceAndTheMemoriesOfTheSentence) {
  auto context = build_sentence_context(*loader_, "tea", std::string("s-1"));
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->session_id, "s-1");
  ASSERT_TRUE(context->presence);
  EXPECT_EQ(context->presence->cwd, fs::current_path().string());
  // The workspace block, rendered even when its files are missing.
  ASSERT_TRUE(context->workspace_bootstrap);
  EXPECT_NE(context->workspace_bootstrap->find("### context budget\n"), std::string::npos);
  // Kept as the baseline for the comparison at the end, which repeats the sentence with empty
  // settings.
  const auto found = ids(*context);
  EXPECT_FALSE(found.empty());
  EXPECT_LE(found.size(), 5u);
  EXPECT_TRUE(context->previous_results.empty());
  EXPECT_TRUE(context->execution_path.empty());
  EXPECT_TRUE(context->shared_data.empty());

  // An empty scope or project is no scope or project.
  env_.set("ORV_BRAIN_MEMORY_ACTIVE_SCOPE", "");
  env_.set("ORV_BRAIN_MEMORY_ACTIVE_PROJECT", "");
  // Had an empty value been taken as a real scope or project, the filter would change the hits.
  EXPECT_EQ(ids(*build_sentence_context(*loader_, "tea", std::nullopt)), found);
}

TEST_F(SentenceContext, AWorkingFolderThatIsGoneSkipsThePreload) {
  // Taken first, since the working folder can no longer be asked for once it is deleted.
  const fs::path back = fs::current_path();
  const fs::path gone = dir_.path() / "gone";
  fs::create_directories(gone);
  // The process must be inside the folder when it is removed; that is what makes finding the
  // working folder fail.
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  fs::remove(gone);
  ::testing::internal::CaptureStderr();
  auto context = build_sentence_context(*loader_, "tea", std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Going back comes before the checks, so a failing one cannot leave later tests in a deleted
  // folder.
  ASSERT_EQ(::chdir(back.c_str()), 0);
  EXPECT_NE(err.find("[brain_loader/intent] Presence::detect failed at cwd="), std::string::npos)
      << err;
  EXPECT_NE(err.find(" — preload skipped: "), std::string::npos) << err;
  // The context itself is still built; only the presence and the memories are left out.
  EXPECT_FALSE(context->presence);
  EXPECT_TRUE(context->memories.empty());
}

}  // namespace
}  // namespace orv::brain_loader
