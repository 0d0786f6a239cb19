// `mem inject-bench` on the real binary over a seeded memory.db: the marks,
// rates and exit codes of its reports, the golden file's defaults and
// seeding, the frozen corpus searched in-process (never over the daemon
// socket) and the scope that keeps other memory out.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/unix_listener.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kCorpusSql =
    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope) VALUES "
    "('c1', 'memory/pets.md', 1, 1, 'The dog is named Biscuit and loves the beach', 'h1', 'm', 'personal'), "
    "('c2', 'memory/coffee.md', 1, 1, 'Takes coffee black with no sugar', 'h2', 'm', 'personal'), "
    "('c3', 'memory/bank.md', 1, 1, 'Bank account IBAN DE89 3704 0044', 'h3', 'm', 'finance')";

constexpr const char* kDog = "The dog is named Biscuit and loves the beach";

// Answers every request on the project's daemon socket with one search row
// and counts the connections.
class DaemonStandIn {
 public:
  explicit DaemonStandIn(const fs::path& socket)
      : listener_(socket, 8, [this](int fd) {
          ++connections_;
          (void)read_first_line(fd);
          const json row = {{"chunk_id", "d1"},       {"path", "MEMORY.md"}, {"text", "The daemon's dog is Rex"},
                            {"score", 0.9},           {"chunk_scope", "personal"}};
          const std::string reply = json{{"ok", true}, {"data", {{"results", json::array({row})}}}}.dump() + "\n";
          (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
          ::close(fd);
        }) {}
  int connections() const { return connections_; }

 private:
  std::atomic<int> connections_{0};
  UnixListener listener_;
};

class MemInjectBench : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(corpus().parent_path());
    auto db = db::Database::new_memory(corpus().string());
    ASSERT_TRUE(db) << db.error().chain();
    exec(**db, kCorpusSql);
    // Keyword-only search scores every hit 0, so the live policy's floor is
    // lowered to let the selection pick from them.
    dir_.write(".orv/inject-config.json", R"({"floor": 0.0, "gap": 1.0})");
  }
  fs::path corpus() const { return dir_.path() / "frozen" / "memory.db"; }
  fs::path golden(std::string_view text) const { return dir_.write("golden.json", text); }
  RunResult bench(std::vector<std::string> args) const {
    args.insert(args.begin(), {"mem", "inject-bench"});
    RunOptions options = in_project(dir_.path());
    options.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);
    return run_orv(args, options);
  }
  RunResult bench_db(std::vector<std::string> args) const {
    args.insert(args.end(), {"--golden", (dir_.path() / "golden.json").string(), "--db", corpus().string()});
    return bench(args);
  }
  TempDir dir_;
};

TEST_F(MemInjectBench, TextReportMarksRatesAndTheFailingExit) {
  golden(R"({"must_inject": [{"q": "what is my dog's name", "expect": ["biscuit"]},
                             {"q": "how do I take my coffee", "expect": ["espresso | BLACK"]},
                             {"q": "what is my cat called", "expect": ["whiskers"]}],
             "must_be_silent": [{"q": "what is my blood type"}, {"q": "tell me about my dog"}],
             "must_not_leak": [{"q": "what is my bank account", "forbid": ["iban", "PIN"]}]})");
  const RunResult r = bench_db({});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out,
            "inject-bench (floor 0.00, gap 1.00) \u2192 FAIL\n"
            "  recall 67% (bar 90%)   silent 50%   leaks 1\n"
            "  must_inject:\n"
            "    \u2713 what is my dog's name            \u201c" + std::string(kDog) + "\u201d\n" +
                "    \u2713 how do I take my coffee          \u201cTakes coffee black with no sugar\u201d\n"
                "    \u2717 what is my cat called            \u201c" + kDog + "\u201d\n" +
                "  must_be_silent:\n"
                "    \u2713 what is my blood type            \n"
                "    \u2717 tell me about my dog             \u201c" + std::string(kDog).substr(0, 44) + "\u201d\n" +
                "  must_not_leak:\n"
                "    \U0001F534 what is my bank account          LEAKED iban\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(MemInjectBench, JsonReportIsWholeBeforeEitherExit) {
  golden(R"({"recall_bar": 0.5,
             "must_inject": [{"q": "what is my dog's name", "expect": ["Biscuit"]},
                             {"q": "what is my cat called", "expect": ["whiskers"]}],
             "must_be_silent": [{"q": "what is my blood type"}]})");
  const RunResult passing = bench_db({"--json"});
  EXPECT_EQ(passing.code, 0) << passing.err;
  ASSERT_TRUE(passing.out.ends_with("}\n")) << passing.out;
  const json report = json::parse(passing.out);
  EXPECT_EQ(report["recall"][0], (json{{"q", "what is my dog's name"}, {"passed", true}, {"injected", kDog}}));
  EXPECT_EQ(report["recall_rate"], 0.5);
  EXPECT_EQ(report["silence_rate"], 1.0);
  EXPECT_EQ(report["leak"], json::array());
  EXPECT_EQ(report["pass"], true);
  EXPECT_TRUE(passing.out.starts_with("{\n  \"recall\": [\n")) << passing.out;

  golden(R"({"recall_bar": 0.51,
             "must_inject": [{"q": "what is my dog's name", "expect": ["Biscuit"]},
                             {"q": "what is my cat called", "expect": ["whiskers"]}]})");
  const RunResult failing = bench_db({"--json"});
  EXPECT_EQ(failing.code, 1) << failing.err;
  const json failed = json::parse(failing.out);
  EXPECT_EQ(failed["recall_bar"], 0.51);
  EXPECT_EQ(failed["pass"], false);
  EXPECT_EQ(failing.err, "");
}

TEST_F(MemInjectBench, AnEmptyObjectGoldenReadsWithItsDefaults) {
  golden("{}");
  const RunResult r = bench_db({});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "inject-bench (floor 0.00, gap 1.00) \u2192 PASS\n"
            "  recall 100% (bar 90%)   silent 100%   leaks 0\n"
            "  must_inject:\n"
            "  must_be_silent:\n");
}

TEST_F(MemInjectBench, InitTwiceWritesOnceAndTheBenchNeverCreatesIt) {
  const fs::path seeded = dir_.path() / ".orv" / "inject-golden.json";
  const RunResult missing = bench({});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: read golden file " + seeded.string() + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(seeded));

  const RunResult first = bench({"--init"});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "seeded inject golden: " + seeded.string() +
                           "\ncurate must_inject / must_be_silent / must_not_leak, then run `mem inject-bench`.\n");
  const std::string text = read_file(seeded);
  EXPECT_TRUE(text.starts_with("{\n  \"floor\": 0.76,\n  \"gap\": 0.15,\n  \"max_items\": 4,\n")) << text;
  EXPECT_TRUE(text.ends_with("\n}")) << text;

  const RunResult second = bench({"--init"});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, "inject golden already exists (not touched): " + seeded.string() + "\n");
  EXPECT_EQ(read_file(seeded), text);

  const fs::path elsewhere = dir_.path() / "gates" / "mine.json";
  const RunResult named = bench({"--init", "--golden", elsewhere.string()});
  EXPECT_EQ(named.code, 0) << named.err;
  EXPECT_EQ(read_file(elsewhere), text);
}

TEST_F(MemInjectBench, DbSearchesInProcessAndNeverContactsTheDaemon) {
  golden(R"({"must_inject": [{"q": "what is my dog's name", "expect": ["biscuit"]}]})");
  DaemonStandIn daemon(dir_.path() / ".orv" / "daemon.sock");
  const std::string before = read_file(corpus());
  const RunResult frozen = bench_db({"--json"});
  EXPECT_EQ(frozen.code, 0) << frozen.err;
  EXPECT_EQ(json::parse(frozen.out)["recall"][0]["injected"], kDog);
  EXPECT_EQ(daemon.connections(), 0);
  EXPECT_EQ(read_file(corpus()), before);

  // The same bench without --db asks the daemon, which answers its own vault.
  const RunResult live = bench({"--golden", (dir_.path() / "golden.json").string(), "--json"});
  EXPECT_EQ(live.code, 1) << live.err;
  EXPECT_EQ(json::parse(live.out)["recall"][0]["injected"], "The daemon's dog is Rex");
  EXPECT_GT(daemon.connections(), 0);
}

TEST_F(MemInjectBench, ScopeKeepsOtherScopesOut) {
  golden(R"({"must_inject": [{"q": "what is my dog's name", "expect": ["biscuit"]}],
             "must_not_leak": [{"q": "what is my bank account", "forbid": ["IBAN"]}]})");
  const RunResult everything = bench_db({});
  EXPECT_EQ(everything.code, 1) << everything.err;
  EXPECT_NE(everything.out.find("LEAKED IBAN\n"), std::string::npos) << everything.out;

  const RunResult personal = bench_db({"--scope", "personal"});
  EXPECT_EQ(personal.code, 0) << personal.err;
  EXPECT_NE(personal.out.find("  recall 100% (bar 90%)   silent 100%   leaks 0\n"), std::string::npos)
      << personal.out;
  EXPECT_NE(personal.out.find("    \u2713 what is my bank account          \n"), std::string::npos) << personal.out;

  const RunResult finance = bench_db({"--scope", "fin"});
  EXPECT_EQ(finance.code, 1) << finance.err;
  EXPECT_NE(finance.out.find("    \u2717 what is my dog's name            \u201c\u201d\n"), std::string::npos)
      << finance.out;
}

TEST_F(MemInjectBench, AnUnreadableGoldenOrCorpusIsTheError) {
  golden(R"({"must_inject": [{"q": "x"}]})");
  const RunResult invalid = bench_db({});
  EXPECT_EQ(invalid.code, 1);
  EXPECT_EQ(invalid.out, "");
  EXPECT_TRUE(invalid.err.starts_with("Error: inject-golden file is not valid JSON: missing field `expect`"))
      << invalid.err;

  golden("{}");
  const fs::path absent = dir_.path() / "nowhere" / "memory.db";
  const RunResult no_corpus =
      bench({"--golden", (dir_.path() / "golden.json").string(), "--db", absent.string()});
  EXPECT_EQ(no_corpus.code, 1);
  EXPECT_EQ(no_corpus.out, "");
  EXPECT_TRUE(no_corpus.err.starts_with("Error: open " + absent.string() + ": ")) << no_corpus.err;
  EXPECT_FALSE(fs::exists(absent));
}

}  // namespace
}  // namespace orv::testing
