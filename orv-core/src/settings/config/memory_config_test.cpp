// Tests of memory.toml: where it is found, its sections and defaults, the
// failures and their once-per-process notice, and the lookups built on it,
// against real files in a temporary folder and a real gateway.db.
#include "config/memory_config.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <thread>

#include "config/home_paths.h"
#include "config/toml_record.h"
#include "support/config_env.h"
#include "util/file.h"
#include "util/json_instances.h"

namespace orv::config::memory_config {
namespace {
namespace fs = std::filesystem;

// Adds two helpers to the shared fixture, whose `root_`, `home_` and `cwd_` folders and `set` and
// `write` calls the tests use to lay out files and variables. One pairs a load with its standard
// error output, the other puts a provider setting in a real database.
class MemoryConfigTest : public testing::ConfigTest {
 protected:
  // MemoryConfig::load, with what it printed on standard error.
  static std::pair<Result<MemoryConfig>, std::string> load_capturing() {
    ::testing::internal::CaptureStderr();
    // The load has to run between the start of the capture and GetCapturedStderr, which ends it.
    // GoogleTest allows one stderr capture at a time, so a helper that returned without ending it
    // would break the next capture.
    auto config = MemoryConfig::load();
    return {std::move(config), ::testing::internal::GetCapturedStderr()};
  }

  // May be called again for the same path to change the setting. The table then exists already and
  // the result of CREATE TABLE is not looked at; the primary key on `key` lets INSERT OR REPLACE
  // overwrite the earlier row.
  static void make_gateway_db(const fs::path& path, const std::string& provider) {
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    // ASSERT macros return from the function they stand in, which is why this helper returns void.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE gateway_settings (key TEXT PRIMARY KEY, value TEXT)", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO gateway_settings VALUES (?1, ?2)", -1, &st,
                       nullptr);
    // SQLITE_STATIC tells SQLite not to copy the text, so both strings must live until the
    // statement is finalized. The literal and the caller's `provider` do.
    sqlite3_bind_text(st, 1, "memory_extractor_provider", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, provider.c_str(), -1, SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    // The statement must be finalized before the close, since sqlite3_close refuses a connection
    // that still has open statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
};

// Reads TOML text without the disk and without `load`, so a failure here does not use up the parse
// notice. It uses EXPECT because ASSERT cannot stand in a function that returns a value; on
// failure the caller goes on with an empty config.
MemoryConfig parsed(const std::string& text) {
  auto config = toml_record::from_text<MemoryConfig>(text);
  EXPECT_TRUE(config.has_value()) << text << "\n" << (config ? "" : config.error().message);
  return config ? *config : MemoryConfig{};
}

TEST_F(MemoryConfigTest, NothingAnywhereGivesTheWorkspaceAndNoSections) {
  // With no file to be found the root is still a usable folder, the default workspace, while
  // `memory_toml_path` reports that nothing is there.
  EXPECT_EQ(resolve_memory_root(), cwd_ / ".orv" / "workspace");
  EXPECT_EQ(memory_toml_path(), std::nullopt);
  auto [config, printed] = load_capturing();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, MemoryConfig{});
  EXPECT_EQ(printed, "");
}

// Builds the candidates from the weakest to the strongest without removing the earlier files, so
// each step shows that the new one beats those already present.
TEST_F(MemoryConfigTest, CandidatesInOrder) {
  // An empty file is enough to win, since the search asks whether the file exists and not what it
  // holds.
  write(home_ / ".orv" / "memory.toml", "");
  EXPECT_EQ(resolve_memory_root(), home_ / ".orv");
  EXPECT_EQ(memory_toml_path(), home_ / ".orv" / "memory.toml");

  write(cwd_ / ".orv" / "workspace" / "memory.toml", "");
  EXPECT_EQ(resolve_memory_root(), cwd_ / ".orv" / "workspace");

  const fs::path project = root_ / "project";
  write(project / "memory.toml", "");
  set("ORV_PROJECT_PATH", project.c_str());
  EXPECT_EQ(resolve_memory_root(), project);

  // The folder name ends in a tilde to show that expansion touches the leading `~` and leaves a
  // later one alone.
  write(home_ / "mem~" / "memory.toml", "");
  set("ORV_MEMORY_ROOT", "~/mem~");
  EXPECT_EQ(resolve_memory_root(), home_ / "mem~");

  // A memory root without the file does not win.
  set("ORV_MEMORY_ROOT", "~/elsewhere");
  EXPECT_EQ(resolve_memory_root(), project);
  // Neither does a variable that is not UTF-8.
  set("ORV_PROJECT_PATH", "\xFF");
  // The file under the current folder, written above, does not win here: ORV_MEMORY_ROOT is still
  // set, and the default workspace follows it to a folder without the file. The home folder is the
  // next candidate.
  EXPECT_EQ(resolve_memory_root(), home_ / ".orv");
}

// A memory.toml holding the default root leaves the workspace where it was
// found without the file: under ORV_MEMORY_ROOT, or under the home folder
// when the current folder has none.
TEST_F(MemoryConfigTest, DefaultRootTextStaysTheDefaultFolder) {
  const std::string seeded = "[workspace]\nroot = \"./.orv/workspace\"\n";
  // The current folder has no workspace, so the default workspace is the one under home. Taking
  // the seeded text as a relative path would give the current folder's instead.
  write(home_ / ".orv" / "workspace" / "memory.toml", seeded);
  auto config = MemoryConfig::load();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(workspace_root(*config), home_ / ".orv" / "workspace");

  const fs::path named = root_ / "named";
  write(named / "memory.toml", seeded);
  set("ORV_MEMORY_ROOT", named.c_str());
  // The text is the same as before, yet the expected folder changes, because the default folder is
  // looked up again from the environment on each call.
  config = MemoryConfig::load();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(workspace_root(*config), named);
  set("ORV_MEMORY_ROOT", nullptr);
}

TEST_F(MemoryConfigTest, FallbackWhenNoCandidateHoldsTheFile) {
  const fs::path project = root_ / "project";
  set("ORV_MEMORY_ROOT", (root_ / "mem").c_str());
  set("ORV_PROJECT_PATH", project.c_str());
  EXPECT_EQ(resolve_memory_root(), project);  // not ORV_MEMORY_ROOT
  // The database path follows the fallback root, and it is returned although neither the file nor
  // its folders exist.
  EXPECT_EQ(gateway_db_path(), project / "MCP-servers" / "orv-console" / "gateway.db");
  EXPECT_EQ(memory_toml_path(), std::nullopt);

  set("ORV_MEMORY_ROOT", nullptr);
  set("ORV_PROJECT_PATH", nullptr);
  EXPECT_EQ(resolve_memory_root(), cwd_ / ".orv" / "workspace");

  // An empty variable counts as set: its candidate is the current folder.
  set("ORV_PROJECT_PATH", "");
  write(cwd_ / "memory.toml", "[daemon]\nreranker = \"off\"\n");
  // The empty value gives an empty path, and joining "memory.toml" to it leaves a bare relative
  // name, which is found in the current folder. The root itself stays empty and is not made
  // absolute.
  EXPECT_EQ(resolve_memory_root(), fs::path());
  auto config = MemoryConfig::load();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->daemon->reranker, "off");
}

TEST_F(MemoryConfigTest, UnreadableFilesGiveDefaultsSilently) {
  // The folder passes the existence check, so home wins the search, but it cannot be read as a
  // file. That is the branch of `load` that gives defaults without a notice.
  fs::create_directories(home_ / ".orv" / "memory.toml");  // a folder of that name
  EXPECT_EQ(resolve_memory_root(), home_ / ".orv");
  auto [config, printed] = load_capturing();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, MemoryConfig{});
  EXPECT_EQ(printed, "");
}

TEST_F(MemoryConfigTest, LoadsEverySection) {
  // The file leaves keys out of several tables and adds unknown ones, including a whole table, so
  // one load checks that given values arrive, defaults fill the gaps and unknown names are
  // ignored.
  write(home_ / ".orv" / "memory.toml", R"(
[workspace]
root = "~/ws"

[bootstrap]
max_chars_per_file = 100

[extraction]
provider = " Anthropic "
max_llm_extractions_per_query = 4294967295
[extraction.anthropic]
[extraction.claude]
[extraction.ollama]
model = "qwen"
[extraction.script]
command = "./extract.sh"
[extraction.openai_compat]
base_url = "https://api.example"

[agent]
enabled = false

[daemon]
reranker = "off"
rerank_model = "jina-turbo"
unknown = [1, { a = 2 }]

[unknown_table]
x = 1
)");
  auto config = MemoryConfig::load();
  ASSERT_TRUE(config.has_value()) << config.error().message();
  EXPECT_EQ(config->workspace->root, "~/ws");
  EXPECT_EQ(workspace_root(*config), home_ / "ws");
  // The file sets just the first budget to 100; the second keeps its 24000.
  EXPECT_EQ(config->bootstrap, (BootstrapConfig{100, 24000}));

  const ExtractionConfig& x = *config->extraction;
  // The spaces and the capital letter survive: loading does not normalise the provider.
  EXPECT_EQ(x.provider, " Anthropic ");
  EXPECT_EQ(x.max_llm_extractions_per_query, 4294967295u);
  // Two empty tables with different results: `anthropic` has a default model name, while the model
  // of `claude` is optional and stays unset.
  EXPECT_EQ(x.anthropic->model, "claude-3-5-haiku-20241022");
  EXPECT_EQ(x.claude->model, std::nullopt);
  EXPECT_EQ(x.ollama, (ExtractionOllama{"qwen", "http://localhost:11434"}));
  EXPECT_EQ(x.script->command, "./extract.sh");
  EXPECT_EQ(x.openai_compat, (ExtractionOpenAICompat{"https://api.example", "", "gpt-4o-mini"}));

  // Every member is spelled out instead of starting from AgentConfig{}, so a changed default in
  // the struct makes this test fail.
  EXPECT_EQ(config->agent, (AgentConfig{.enabled = false,
                                        .poll_interval_secs = 10,
                                        .cooldown_secs = 30,
                                        .max_llm_calls_per_hour = 10,
                                        .insight_ttl_secs = 120,
                                        .inbox_max_bytes = 102400}));
  EXPECT_EQ(config->daemon, (DaemonConfig{.flush_interval_secs = 300,
                                          .model_idle_secs = 120,
                                          .reranker = "off",
                                          .rerank_model = "jina-turbo",
                                          .import_extract_batches_per_cycle = 3,
                                          .extract_interval_secs = 60}));
}

TEST_F(MemoryConfigTest, RerankerIsOnUnlessTheDaemonSectionSetsIt) {
  EXPECT_EQ(default_reranker(), "on");
  // The third text gives a date where a table is expected. The reader takes it as a present
  // section without known keys, so all its members keep their defaults.
  for (const char* text :
       {"[daemon]\nflush_interval_secs = 10\n", "[daemon]\n", "daemon = 1979-05-27T00:00:00Z\n"}) {
    const auto daemon = parsed(text).daemon;
    ASSERT_TRUE(daemon.has_value()) << text;
    EXPECT_EQ(daemon->reranker, "on") << text;
  }
  EXPECT_EQ(parsed("[daemon]\nreranker = \"off\"\n").daemon->reranker, "off");
  EXPECT_EQ(DaemonConfig{}.reranker, "on");

  // Read from a real memory.toml.
  set("ORV_PROJECT_PATH", "");
  // The empty ORV_PROJECT_PATH makes the current folder a candidate, so this goes through the file
  // search too, unlike the texts above.
  write(cwd_ / "memory.toml", "[daemon]\nflush_interval_secs = 5\n");
  auto config = MemoryConfig::load();
  ASSERT_TRUE(config.has_value());
  ASSERT_TRUE(config->daemon.has_value());
  EXPECT_EQ(config->daemon->flush_interval_secs, 5u);
  EXPECT_EQ(config->daemon->reranker, "on");
}

TEST_F(MemoryConfigTest, SectionShapesAndDefaults) {
  // Every key of a present section that the file leaves out.
  const AgentConfig agent_defaults{.enabled = true,
                                   .poll_interval_secs = 10,
                                   .cooldown_secs = 30,
                                   .max_llm_calls_per_hour = 10,
                                   .insight_ttl_secs = 120,
                                   .inbox_max_bytes = 102400};
  // Used twice below: for a `[daemon]` table without keys and for a default-constructed
  // DaemonConfig. The two must stay equal, as an absent table is meant to act like an empty one.
  const DaemonConfig daemon_defaults{.flush_interval_secs = 300,
                                     .model_idle_secs = 120,
                                     .reranker = "on",
                                     .rerank_model = "bge-base",
                                     .import_extract_batches_per_cycle = 3,
                                     .extract_interval_secs = 60};
  // A bare header makes its section present with defaults, while `extraction`, which has no header
  // here, stays absent.
  const auto bare = parsed("[workspace]\n[bootstrap]\n[agent]\n[daemon]\n");
  EXPECT_EQ(bare.workspace, WorkspaceConfig{.root = "./.orv/workspace"});
  EXPECT_EQ(bare.bootstrap,
            (BootstrapConfig{.max_chars_per_file = 20000, .total_max_chars = 24000}));
  EXPECT_EQ(bare.agent, agent_defaults);
  EXPECT_EQ(bare.daemon, daemon_defaults);
  EXPECT_FALSE(bare.extraction.has_value());
  // The daemon's value when the table is absent.
  EXPECT_EQ(DaemonConfig{}, daemon_defaults);

  // An array fills the members in the order of `fields`: false goes to `enabled`, 5 to
  // `poll_interval_secs`, and the other four keep their defaults.
  auto agent = parsed("agent = [false, 5]\n");
  AgentConfig positional_agent = agent_defaults;
  positional_agent.enabled = false;
  positional_agent.poll_interval_secs = 5;
  EXPECT_EQ(agent.agent, positional_agent);
  EXPECT_FALSE(agent.daemon.has_value());

  EXPECT_EQ(parsed("daemon = 1979-05-27T00:00:00Z\n").daemon, daemon_defaults);
  // Zero is kept as a real budget and is not taken for "unset".
  EXPECT_EQ(parsed("bootstrap = { total_max_chars = 0 }\n").bootstrap, (BootstrapConfig{20000, 0}));

  const auto workspace = parsed("[workspace]\n");
  // The default text is the default folder, however that is found.
  EXPECT_EQ(workspace_root(workspace), workspace_dir());
  // The final slash makes this text differ from the default, so it is used as written, relative to
  // the current folder, and not looked up.
  EXPECT_EQ(workspace_root(parsed("workspace = { root = \"./.orv/workspace/\" }\n")),
            fs::path("./.orv/workspace/"));
  EXPECT_EQ(workspace_root(parsed("workspace = { root = \"notes~\" }\n")), fs::path("notes~"));
  EXPECT_EQ(workspace_root(MemoryConfig{}), workspace_dir());

  // The extraction table and its provider tables.
  const auto empty = parsed("[extraction]\n");
  // The provider defaults to an empty string and not to "auto", which `extractor_provider` gives
  // when there is no table at all.
  EXPECT_EQ(empty.extraction, (ExtractionConfig{.provider = "",
                                                .anthropic = std::nullopt,
                                                .claude = std::nullopt,
                                                .ollama = std::nullopt,
                                                .script = std::nullopt,
                                                .openai_compat = std::nullopt,
                                                .max_llm_extractions_per_query = 3}));

  // In TOML the header of a subtable creates its parent, so `extraction` is present here although
  // it has no header of its own.
  const auto only_ollama = parsed("[extraction.ollama]\n");
  ASSERT_TRUE(only_ollama.extraction.has_value());
  EXPECT_EQ(only_ollama.extraction->provider, "");
  EXPECT_EQ(only_ollama.extraction->max_llm_extractions_per_query, 3u);
  EXPECT_EQ(only_ollama.extraction->ollama,
            (ExtractionOllama{.model = "smollm2:360m", .base_url = "http://localhost:11434"}));
  EXPECT_FALSE(only_ollama.extraction->anthropic || only_ollama.extraction->script);

  // One item is enough in the array form: it becomes the provider, and the provider tables and the
  // limit behind it keep their defaults.
  const auto positional = parsed("extraction = [\"anthropic\"]\n");
  EXPECT_EQ(positional.extraction->provider, "anthropic");
  EXPECT_FALSE(positional.extraction->anthropic || positional.extraction->claude ||
               positional.extraction->ollama || positional.extraction->script ||
               positional.extraction->openai_compat);
  EXPECT_EQ(positional.extraction->max_llm_extractions_per_query, 3u);

  // The array form also works for a record nested in a table: "tiny" is the model, and the base
  // URL keeps its default.
  EXPECT_EQ(parsed("[extraction]\nollama = [\"tiny\"]\n").extraction->ollama,
            (ExtractionOllama{"tiny", "http://localhost:11434"}));
  EXPECT_EQ(parsed("[extraction]\nmax_llm_extractions_per_query = 0\n")
                .extraction->max_llm_extractions_per_query,
            0u);
  // A misspelt key leaves the default in force.
  EXPECT_EQ(parsed("[extraction.anthropic]\nmodle = \"x\"\n").extraction->anthropic->model,
            "claude-3-5-haiku-20241022");
}

TEST_F(MemoryConfigTest, FilesThatFailAndTheirMessages) {
  // Each pair holds a TOML text and the bare message, without a position. The cases cover a wrong
  // kind, an integer out of range, a missing required key and an array that is too short.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[bootstrap]\nmax_chars_per_file = -1\n", "invalid value: integer `-1`, expected usize"},
      {"[agent]\nmax_llm_calls_per_hour = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32"},
      {"[agent]\nenabled = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"[daemon]\nflush_interval_secs = \"300\"\n",
       "invalid type: string \"300\", expected u64"},
      {"workspace = 5\n", "invalid type: integer `5`, expected struct WorkspaceConfig"},
      {"[extraction.script]\nother = 1\n", "missing field `command`"},
      {"[extraction]\nscript = []\n",
       "invalid length 0, expected struct ExtractionScript with 1 element"},
      {"[extraction]\nmax_llm_extractions_per_query = -1\n",
       "invalid value: integer `-1`, expected u32"},
      {"[extraction]\nmax_llm_extractions_per_query = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32"},
      {"[extraction]\nmax_llm_extractions_per_query = \"3\"\n",
       "invalid type: string \"3\", expected u32"},
      {"extraction = \"anthropic\"\n",
       "invalid type: string \"anthropic\", expected struct ExtractionConfig"},
      {"[extraction]\nollama = true\n",
       "invalid type: boolean `true`, expected struct ExtractionOllama"},
      {"[extraction.anthropic]\nmodel = 3\n", "invalid type: integer `3`, expected a string"},
  };
  // These texts go straight to the reader, which leaves the position out of `message`; `load` adds
  // it through `describe`, as checked further down.
  for (const auto& [text, want] : cases) {
    auto config = toml_record::from_text<MemoryConfig>(text);
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_EQ(config.error().message, want) << text;
  }

  // Through load: the whole file fails with the positioned description and
  // the file is left as it was.
  const std::string text = "[daemon]\nreranker = \"on\"\nflush_interval_secs = \"300\"\n";
  const fs::path path = home_ / ".orv" / "memory.toml";
  write(path, text);
  auto config = MemoryConfig::load();
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().message(),
            "TOML parse error at line 3, column 23\n"
            "  |\n"
            "3 | flush_interval_secs = \"300\"\n"
            "  |                       ^^^^^\n"
            "invalid type: string \"300\", expected u64");
  EXPECT_EQ(util::read_file(path).value_or(""), text);

  write(path, "[daemon\n");
  auto syntax = MemoryConfig::load();
  ASSERT_FALSE(syntax.has_value());
  // Just the start is compared, since the rest of a syntax message is the TOML library's own
  // wording.
  EXPECT_TRUE(syntax.error().message().starts_with("TOML parse error at line 1, column "))
      << syntax.error().message();
}

// The notice flag is process-wide, so this runs in a fresh process of its own.
TEST_F(MemoryConfigTest, ParseNoticeIsPrintedOncePerProcess) {
  // The threadsafe style runs the test binary again for the child, so the once flag starts unset
  // there even if an earlier test in this process has already printed the notice.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path path = home_ / ".orv" / "memory.toml";
  write(path, "agent = 1\n");
  write(root_ / "other" / "memory.toml", "daemon = 2\n");
  // Runs in the child process. An EXPECT failing there would not reach the parent, so the result
  // is gathered in `failures` and `printed` and handed over as the exit code.
  auto run = [&] {
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    int failures = 0;
    std::mutex m;
    // Eight loads fail at about the same time, so the text comparison below shows that one notice
    // is printed however they interleave.
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        const bool failed = !MemoryConfig::load().has_value();
        // The lock covers just the counter; the load runs before it, so the mutex does not put the
        // loads in sequence and weaken the test.
        std::lock_guard lock(m);
        failures += failed ? 1 : 0;
      });
    }
    // Every thread must be done before the capture ends and before the variable is changed, since
    // `load` reads the environment.
    for (auto& t : threads) t.join();
    set("ORV_MEMORY_ROOT", (root_ / "other").c_str());  // another file fails silently
    failures += MemoryConfig::load().has_value() ? 0 : 1;
    const std::string printed = ::testing::internal::GetCapturedStderr();
    std::error_code ec;
    fs::remove_all(root_, ec);  // this process ends here, before TearDown
    // The notice names the first file, and the `daemon = 2` file must not appear. Column 9 is the
    // value in `agent = 1`. The whole output is compared, so a second notice or a stray line fails
    // the test.
    const std::string want =
        "[memory-config] " + path.string() +
        " DOES NOT PARSE — every setting in it is being ignored and defaults are in effect. Most "
        "callers discard this error, so this line is the only notice you get.\n"
        "[memory-config]   TOML parse error at line 1, column 9\n"
        "  |\n"
        "1 | agent = 1\n"
        "  |         ^\n"
        "invalid type: integer `1`, expected struct AgentConfig\n";
    // Nine failures are eight from the threads and one from the other file: each load still
    // returns its error after the notice has been used up.
    std::exit(failures == 9 && printed == want ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(MemoryConfigTest, ExtractionFromJson) {
  // The JSON object reads into the same record as the TOML table, with the same defaults for the
  // keys it leaves out.
  auto groq = extraction_from_json(nlohmann::json{{"provider", "groq"}});
  ASSERT_TRUE(groq.has_value());
  ExtractionConfig want;
  want.provider = "groq";
  EXPECT_EQ(*groq, want);

  // The items fill the provider, then `anthropic`, then `claude`. The null holds the second place
  // without creating a section, so the object reaches the third.
  auto positional = extraction_from_json(nlohmann::json::parse(R"(["x", null, {"model": "m"}])"));
  ASSERT_TRUE(positional.has_value()) << positional.error().message();
  EXPECT_EQ(positional->provider, "x");
  EXPECT_EQ(positional->anthropic, std::nullopt);
  EXPECT_EQ(positional->claude->model, "m");

  // The input is a value that is already parsed, so the messages carry no line or column, unlike
  // those from TOML text through `load`.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"script": {}})", "missing field `command`"},
      {R"({"provider": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"max_llm_extractions_per_query": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"("anthropic")", "invalid type: string \"anthropic\", expected struct ExtractionConfig"},
  };
  for (const auto& [text, message] : cases) {
    auto config = extraction_from_json(nlohmann::json::parse(text));
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_EQ(config.error().message(), message) << text;
  }
}

TEST_F(MemoryConfigTest, ExtractorProvider) {
  // The project folder has no memory.toml, but as the fallback root it decides where
  // `gateway_db_path` points, and so where the database below is made.
  const fs::path project = root_ / "project";
  set("ORV_PROJECT_PATH", project.c_str());
  // Three configs for the last steps of the search: no table gives "auto", a table without a
  // provider gives "", and a named provider comes back with its spaces and capital letter.
  MemoryConfig none;
  MemoryConfig unnamed = parsed("[extraction]\n");
  MemoryConfig named = parsed("[extraction]\nprovider = \" Anthropic \"\n");
  EXPECT_EQ(extractor_provider(none), "auto");
  EXPECT_EQ(extractor_provider(unnamed), "");
  EXPECT_EQ(extractor_provider(named), " Anthropic ");

  // The setting beats the config's provider and comes back without its outer white space.
  // `extractor_provider` only lower-cases it, so the trimming is done by `gateway_setting`.
  make_gateway_db(gateway_db_path(), "  OLLAMA \n");
  EXPECT_EQ(extractor_provider(named), "ollama");
  make_gateway_db(gateway_db_path(), " ");  // blank: no setting
  EXPECT_EQ(extractor_provider(named), " Anthropic ");
  // Stays in place for the loop below, where "claude" as a result shows that the variable was
  // passed over and the database was asked.
  make_gateway_db(gateway_db_path(), "Claude");

  const std::vector<std::pair<const char*, std::string>> env_cases = {
      {" GROQ\t", "groq"},
      {"\u00A0OpenAI\u2003", "openai"},  // Unicode white space
      {"ÖLLAMA", "öllama"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // a word-final sigma
      {"\u03A3\u0391", "\u03C3\u03B1"},
      {"İ", "i\u0307"},
      {"   ", "claude"},   // blank: passed over
      {"\xFF", "claude"},  // not UTF-8: as if unset
  };
  for (const auto& [value, want] : env_cases) {
    set("ORV_MEMORY_EXTRACTION_PROVIDER", value);
    // The config passed here has no extraction table, so each result must come from the variable
    // or from the database.
    EXPECT_EQ(extractor_provider(none), want) << value;
  }
}

// A file that is not UTF-8 does not parse like any other: the notice names
// it. Later failures (here one the TOML library would have crashed on) come
// back positioned, without a second notice. A fresh process of its own, as
// the notice is printed once per process.
TEST_F(MemoryConfigTest, TextThatIsNotUtf8GivesTheParseNotice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path path = home_ / ".orv" / "memory.toml";
  // The byte FF cannot occur in UTF-8, so the text is refused as a whole and the message has no
  // line or column.
  write(path, "[daemon]\nreranker = \"\xFF\"\n");
  auto run = [&] {
    // The order of the two loads matters: the first uses up the process's one notice, so the
    // second shows that a later failure still returns its description but prints nothing.
    auto [config, printed] = load_capturing();
    write(path, "[daemon]\nreranker = \"on\"\nÉté = 1\n");
    auto [guarded, printed_again] = load_capturing();
    std::error_code ec;
    fs::remove_all(root_, ec);  // this process ends here, before TearDown
    const std::string notice =
        "[memory-config] " + path.string() +
        " DOES NOT PARSE — every setting in it is being ignored and defaults are in effect. Most "
        "callers discard this error, so this line is the only notice you get.\n"
        "[memory-config]   stream did not contain valid UTF-8\n";
    const std::string positioned =
        "TOML parse error at line 3, column 1\n"
        "  |\n"
        "3 | Été = 1\n"
        "  | ^\n"
        "Error while parsing root table: non-ASCII characters are only allowed in strings and "
        "comments, saw 'É'";
    // Checks both ways a failure shows: the returned message for each load, the full notice for
    // the first, and silence for the second.
    const bool ok = !config && config.error().message() == "stream did not contain valid UTF-8" &&
                    printed == notice && !guarded && guarded.error().message() == positioned &&
                    printed_again.empty();
    if (!ok) {
      // The parent sees just the exit code and the child's standard error, so the texts are
      // printed here to make a mismatch readable.
      std::fprintf(stderr, "printed:\n%s\nthen:\n%s\n%s\n", printed.c_str(),
                   guarded ? "<value>" : guarded.error().message().c_str(), printed_again.c_str());
    }
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orv::config::memory_config
