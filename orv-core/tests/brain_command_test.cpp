// `brain` through the built orv-core in a temporary project: the guard that
// refuses a run nobody reads (with pipes, and on a pseudo-terminal), the SQL
// console at a terminal, the parameter test against the fixture server's
// stored tools, and the sentences the command answers itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "records/mcp_catalogue.h"
#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/pseudo_terminal.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

// Checks the `brain` command from outside, by its exit code, its two output streams and the rows
// it leaves in the project database. A test stores the servers, tools and mappings it needs
// through db_, starts the program with piped() or terminal(), and then queries the same database.
// Both helpers take their environment from options() and differ in what standard output is:
// run_orv's capture, or the pseudo-terminal that run_on_terminal opens. The tests count on SetUp
// having left signal_log empty and table t with one row.
extern char** environ;

namespace orv {
namespace {

using json = nlohmann::json;
using testing::RunResult;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// Compared byte for byte with standard error; the cases add the "Error: " prefix and the final
// newline themselves.
const std::string kRefusal =
    "`brain` refused: stdout is not a TTY (typical of agent/CI pipes). Run `./qo \"\u2026\"` or `./orv-core "
    "brain \u2026` in an interactive terminal, or use `./orv-core call <server> <tool> '{}'` from scripts. To "
    "force (may hang): ORV_ALLOW_HEADLESS_BRAIN=1";

// The line under a result heading: 70 box-drawing characters, which are 210 bytes in UTF-8, so a
// byte count does not give its width.
std::string rule() {
  std::string line;
  for (int i = 0; i < 70; ++i) line += "\u2501";
  return line;
}

// The variables that let `brain` run without a terminal, removed so that
// the developer's own agent session does not leak into a case.
Env without_markers() {
  return {{"CLAUDE", std::nullopt}, {"CLAUDECODE", std::nullopt}, {"ORV_INTERNAL", std::nullopt}};
}

// Runs orv-core with standard output on the slave side of a pseudo-terminal
// (raw, so the text arrives as written) and standard error on a pipe, with
// the environment rules of run_orv. Gives up after 120 s.
RunResult run_on_terminal(const std::vector<std::string>& args, const testing::RunOptions& options) {
  // The environment and argument arrays are complete before the fork, so the child has only system
  // calls to make between fork and exec.
  RunResult result;
  const process::SpawnOptions spawn = testing::orv_spawn_options(args, options);
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Changes apply in order on top of this process's environment: a value sets the variable, no
  // value removes it, and a later entry for the same name wins.
  for (const auto& change : spawn.env) {
    if (change.value)
      vars[change.name] = *change.value;
    else
      vars.erase(change.name);
  }
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : vars) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  // Pointers are taken only once env_texts is full; a later push_back could move the strings and
  // leave envp dangling. The same holds for words and argv, and both arrays need the closing null
  // that execve looks for.
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = spawn.argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string program = spawn.program.value_or(words.front());
  const std::string cwd = spawn.cwd ? spawn.cwd->string() : ".";

  testing::PseudoTerminal terminal;
  // A setup failure is reported through err alone, so the caller's output comparison shows the
  // reason.
  if (!terminal.ok()) {
    result.err = std::string("no pseudo-terminal: ") + std::strerror(errno);
    return result;
  }
  const int master = terminal.master;
  const int slave = terminal.far_end;
  // Raw mode turns off output processing, which would otherwise turn each "\n" into "\r\n" and
  // break the exact comparisons. It is set before the fork so that it already holds for the
  // child's first byte.
  termios mode{};
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  int err_pipe[2];
  if (::pipe(err_pipe) != 0) {
    result.err = "no pipe";
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // Standard input is empty and not a terminal: a read ends at once instead of waiting for a
    // key, and standard output is the only standard stream on the pseudo-terminal.
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(slave, 1);
    ::dup2(err_pipe[1], 2);
    ::close(master);
    ::close(err_pipe[0]);
    // 126 and 127 follow the shell's convention, so a missing directory or program can be told
    // from the command's own exit code 1. _exit skips the exit handlers and stream buffers copied
    // from the test process.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // Only the child keeps the far end open, so the master reads the end of
  // its output when it exits.
  ::close(std::exchange(terminal.far_end, -1));
  ::close(err_pipe[1]);

  // Read both until the child has exited and its output is drained. A
  // grandchild that keeps the error pipe open does not hold the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  bool exited = false, master_open = true, err_open = true;
  while (master_open || err_open) {
    // poll ignores a negative descriptor, so a stream that has ended is passed as -1 and no longer
    // wakes the loop.
    pollfd fds[2] = {{master_open ? master : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    // While the child runs, the short timeout makes sure waitpid is tried even when nothing is
    // written. After its exit, 200 ms without data counts as drained.
    const int ready = ::poll(fds, 2, exited ? 200 : 100);
    if (ready == 0 && exited) break;
    char buffer[4096];
    // A hang-up can arrive with output still buffered, so it leads to a read as well; the stream
    // counts as ended only when read returns 0 or an error.
    if (master_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0)
        result.out.append(buffer, static_cast<std::size_t>(n));
      else
        master_open = false;  // EIO once the last slave descriptor closes
    }
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(err_pipe[0], buffer, sizeof buffer);
      if (n > 0)
        result.err.append(buffer, static_cast<std::size_t>(n));
      else
        err_open = false;
    }
    // Once the child is reaped its status is kept and waitpid is not called again, as a second
    // call would no longer find this child.
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  // Reached with the child unreaped when both streams ended before its exit was seen, or after the
  // kill at the deadline. The blocking wait fills status and leaves no zombie.
  if (!exited) ::waitpid(pid, &status, 0);
  ::close(err_pipe[0]);
  // Death by a signal becomes 128 plus its number, as in a shell: a run killed at the deadline
  // gives 128 + 9 = 137.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Gives each case a project of its own with known rows, and two ways to run `brain` in it that
// share one set of environment rules.
class BrainCommand : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    // Clearing both tables lets the cases compare absolute counts. Table t is the target of the
    // SQL cases: its single row shows whether a statement changed anything.
    testing::exec(*db_,
                  "DELETE FROM intent_mappings; DELETE FROM signal_log;"
                  "CREATE TABLE t (name TEXT, id INTEGER); INSERT INTO t VALUES ('alpha', 7);");
  }
  // The fixture server as "weather", its stored get_forecast (city
  // required), the keyword "weather" routed to it, and an extractor that
  // reads the city after "in".
  void add_weather() {
    // For "weather in Paris" the pattern captures "Paris", which becomes the city argument.
    std::ofstream(dir_.path() / "extractors.toml") << "[extractors]\ncity = 'regex:in (\\w+)'\n";
    const std::int64_t id = add("weather", "node", {kFixture, "--routing-tools"});
    const json forecast = {{"type", "object"},
                           {"properties", {{"city", {{"type", "string"}}}}},
                           {"required", {"city"}}};
    const std::vector<records::Tool> tools = {{"get_forecast", std::nullopt, forecast}};
    // The tools are stored directly under the server's id, so the schema is known without starting
    // the server.
    ASSERT_TRUE(db_->replace_server_tools(id, tools));
    testing::exec(*db_,
                  "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) "
                  "VALUES ('weather', 'weather', 'get_forecast', 5)");
  }
  testing::RunOptions options(const Env& env) const {
    testing::RunOptions o = testing::in_project(dir_.path());
    // The removals come first so that a case can put a marker back: {"CLAUDECODE", ""} in env
    // follows its removal and wins.
    for (auto& change : without_markers()) o.env.push_back(change);
    for (const auto& change : env) o.env.push_back(change);
    return o;
  }
  RunResult piped(std::vector<std::string> args, const Env& env = {}) {
    args.insert(args.begin(), "brain");
    return testing::run_orv(args, options(env));
  }
  RunResult terminal(std::vector<std::string> args, const Env& env = {}) {
    args.insert(args.begin(), "brain");
    return run_on_terminal(args, options(env));
  }
  // Counts come back as text, hence the comparisons with "0" and "1".
  std::string signal_rows() { return testing::one(*db_, "SELECT count(*) FROM signal_log"); }
  std::string table_rows() { return testing::one(*db_, "SELECT count(*) FROM t"); }
};

TEST_F(BrainCommand, APipedRunIsRefusedUnlessTheCallerVouchesForAReader) {
  // The size is in bytes: each of the two ellipses takes three.
  EXPECT_EQ(kRefusal.size(), 244u);
  // Switch words other than exactly "1" do not count.
  for (const char* value : {"", "true", "yes", "01", "on"}) {
    const RunResult r = piped({"select 1"}, {{"ORV_ALLOW_HEADLESS_BRAIN", value}});
    EXPECT_EQ(r.code, 1) << value;
    EXPECT_EQ(r.err, "Error: " + kRefusal + "\n") << value;
    EXPECT_EQ(r.out, "") << value;
  }
  const RunResult bare = piped({"cpu usage"});
  EXPECT_EQ(bare.code, 1);
  EXPECT_EQ(bare.err, "Error: " + kRefusal + "\n");
  // The refusal comes before the sentence is recorded, so a refused run leaves no trace in the
  // log.
  EXPECT_EQ(signal_rows(), "0");

  // One variable at a time, the other markers being removed by options(). CLAUDECODE and
  // ORV_INTERNAL count even when empty, unlike the switch, which needs exactly "1".
  const std::vector<Env> vouched = {
      {{"ORV_ALLOW_HEADLESS_BRAIN", "1"}}, {{"CLAUDECODE", ""}}, {{"CLAUDE", "x"}}, {{"ORV_INTERNAL", ""}}};
  for (const Env& env : vouched) {
    const RunResult r = piped({"select name from t"}, env);
    EXPECT_EQ(r.code, 0) << env.front().first << "\n" << r.err;
    EXPECT_NE(r.out.find("1. name: alpha\n"), std::string::npos) << env.front().first << "\n" << r.out;
  }
}

TEST_F(BrainCommand, AtATerminalNoVariableIsNeeded) {
  const RunResult r = terminal({"select name, id from t"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "\n📊 **SQL QUERY RESULTS**\n" + rule() +
                       "\nQuery: select name, id from t\n\n1. name: alpha | id: NULL\n\n");
  EXPECT_EQ(r.err, "");
  // SQL is not a sentence: nothing goes to the signal log.
  EXPECT_EQ(signal_rows(), "0");
}

TEST_F(BrainCommand, SqlAtATerminalChangesOnlyWhatOneStatementSays) {
  // Two statements at once, a parameter with no value, and a valid update that matches no row. The
  // first two fail with nothing on standard output; the third succeeds and reports 0 rows.
  const struct {
    const char* statement;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {"DELETE FROM t; DELETE FROM t", 1, "", "Error: Multiple statements provided\n"},
      {"INSERT INTO t VALUES (?1, 2)", 1, "",
       "Error: Wrong number of parameters passed to query. Got 0, needed 1\n"},
      {"UPDATE t SET name = 'beta' WHERE id = 99", 0,
       "\n✅ **SQL EXECUTED**\n" + rule() + "\nQuery: UPDATE t SET name = 'beta' WHERE id = 99\nRows affected: 0\n\n",
       ""},
  };
  for (const auto& c : cases) {
    const RunResult r = terminal({c.statement});
    EXPECT_EQ(r.code, c.code) << c.statement;
    EXPECT_EQ(r.out, c.out) << c.statement;
    EXPECT_EQ(r.err, c.err) << c.statement;
    // Had the first DELETE of the pair run before the refusal, this would be "0"; had the INSERT
    // run, "2".
    EXPECT_EQ(table_rows(), "1") << c.statement;
  }
  // The row count cannot reveal an UPDATE that hit the wrong row, so the name is checked too.
  EXPECT_EQ(testing::one(*db_, "SELECT name FROM t"), "alpha");
}

TEST_F(BrainCommand, AWordThatOnlyStartsLikeSqlIsASentence) {
  const RunResult sql = piped({"select 1"}, {{"CLAUDECODE", ""}});
  ASSERT_EQ(sql.code, 0) << sql.err;
  EXPECT_NE(sql.out.find("**SQL QUERY RESULTS**"), std::string::npos) << sql.out;
  EXPECT_EQ(signal_rows(), "0");

  // The loader's run ends in the signal log with its outcome.
  const RunResult sentence = piped({"--clean", "selected the red one"}, {{"CLAUDECODE", ""}});
  // Matching on the prefix "select" alone would send "selected the red one" to the SQL console and
  // end in a syntax error.
  EXPECT_EQ(sentence.out.find("**SQL QUERY RESULTS**"), std::string::npos) << sentence.out;
  EXPECT_EQ(sentence.err.find("syntax error"), std::string::npos) << sentence.err;
  // Either exit code is accepted, but the recorded outcome must agree with it. In SQL, joining
  // with NULL gives NULL, so a row without an outcome does not match either.
  EXPECT_EQ(testing::one(*db_, "SELECT prompt_excerpt || '|' || brain_loader_outcome FROM signal_log"),
            std::string("selected the red one|") + (sentence.code == 0 ? "manual_success" : "manual_error"));
}

TEST_F(BrainCommand, ConversationSentencesAreAnsweredAsUnavailable) {
  for (const char* query : {"conversation list", "conversation conversation list"}) {
    const RunResult r = piped({query}, {{"CLAUDECODE", ""}});
    EXPECT_EQ(r.code, 1) << query;
    EXPECT_EQ(r.err, "Error: conversation queries are not available in this build\n") << query;
    EXPECT_EQ(r.out, "") << query;
  }
  EXPECT_EQ(signal_rows(), "0");
}

TEST_F(BrainCommand, TheParameterTestShowsWhatWouldRunWithoutRunningIt) {
  ASSERT_NO_FATAL_FAILURE(add_weather());
  // The log path lies inside the temporary project, so a file there can only come from this run.
  auto run_options = options({{"ORV_FIXTURE_CALL_LOG", (dir_.path() / "calls.log").string()}});
  // Piped, and with no variable: the test runs nothing, so no guard.
  const RunResult r = testing::run_orv({"brain", "--test-params", "weather in Paris"}, run_options);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // Keys appear in alphabetical order because the JSON type sorts them, although add_weather lists
  // "type" first. The text stops after "Rule Used: ", leaving the answer to that open.
  const std::string head =
      "🔍 **PARAMETER TEST MODE**\n\n📋 **Query**: \"weather in Paris\"\n\n"
      "📋 **Intent Mappings Found**:\n   ✅ weather → weather::get_forecast (priority: 5)\n\n"
      "🔧 **Testing**: weather::get_forecast\n   📋 **Input Schema**:\n   {\n"
      "  \"properties\": {\n    \"city\": {\n      \"type\": \"string\"\n    }\n  },\n"
      "  \"required\": [\n    \"city\"\n  ],\n  \"type\": \"object\"\n}\n\n"
      "   🔧 **Parameter Generation**:\n      Rule Used: ";
  EXPECT_TRUE(r.out.starts_with(head)) << r.out;
  for (const char* line : {"      Generated: {\n  \"city\": \"Paris\"\n}\n",
                           "   📊 **Would Execute**:\n      Server: weather\n      Tool: get_forecast\n",
                           "   💡 **Direct Call Syntax**:\n      orv-core call weather get_forecast "
                           "'{\"city\":\"Paris\"}'\n\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n---\n" << r.out;
  EXPECT_TRUE(r.out.ends_with(
      "💡 **To execute**: Remove --test-params flag\n💡 **Example**: orv-core brain \"weather in Paris\"\n"))
      << r.out;
  // The other half of the check: the output names the call, and the absent log shows that the
  // fixture never received it.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "calls.log")) << "a tool was called";
  EXPECT_EQ(signal_rows(), "0");
}

TEST_F(BrainCommand, TheParameterTestQuotesWhatTheShellWouldSplit) {
  // A space in the server name and a quote in the tool name are both characters a shell would act
  // on if the printed command were pasted unquoted.
  const std::int64_t id = add("my server", "node", {kFixture, "--routing-tools"});
  const json schema = {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}, {"required", {"text"}}};
  const std::vector<records::Tool> tools = {{"it's", std::nullopt, schema}};
  ASSERT_TRUE(db_->replace_server_tools(id, tools));
  ASSERT_TRUE(db_->with([](sqlite::Connection& c) {
    return c.execute(
        "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES ('shout', 'my server', "
        "'it''s', 1)");
  }));
  const RunResult r = piped({"--test-params", "shout it's loud"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // In the shell's form, it's becomes 'it'\''s': close the quotes, add an escaped quote, open them
  // again. The pattern ends with the quote that opens the JSON word.
  const auto at = r.out.find("      orv-core call 'my server' 'it'\\''s' '");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  // The JSON word closes its quotes around each quote inside it.
  const std::string word = line.substr(line.find("'it'\\''s' ") + 10);
  EXPECT_TRUE(word.starts_with("'{") && word.ends_with("}'")) << word;
  const std::string inner = word.substr(1, word.size() - 2);
  std::string unquoted;
  // Undoes the quoting as a shell would: the four characters '\'' give one quote, with i += 3 and
  // the loop's own step passing over them. A quote outside that sequence would end the word early,
  // so it fails the case.
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner.compare(i, 4, "'\\''") == 0) {
      unquoted += '\'';
      i += 3;
    } else {
      EXPECT_NE(inner[i], '\'') << word;
      unquoted += inner[i];
    }
  }
  // Only well-formed JSON is required; which text was generated for the sentence is left open.
  EXPECT_TRUE(json::accept(unquoted)) << unquoted;
}

TEST_F(BrainCommand, TheParameterTestShowsNoSecretValue) {
  const std::int64_t id = add("vault", "node", {kFixture, "--routing-tools"});
  const json schema = {{"type", "object"},
                       {"properties", {{"api_key", {{"type", "string"}}}, {"city", {{"type", "string"}}}}},
                       {"required", {"api_key", "city"}}};
  const std::vector<records::Tool> tools = {{"lookup", std::nullopt, schema}};
  ASSERT_TRUE(db_->replace_server_tools(id, tools));
  // The stored rule's fixed key, as a decrypted default would come back.
  testing::exec(*db_,
                "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES ('lookup', 'vault', "
                "'lookup', 1);"
                "INSERT INTO parameter_rules (server_name, tool_name, tool_signature, required_fields, "
                "field_generators, patterns, success_count, last_used) VALUES ('vault', 'lookup', 'vault::lookup', "
                "'[\"api_key\",\"city\"]', '{\"api_key\":{\"Static\":\"sk-live-4242\"},"
                "\"city\":{\"Static\":\"Oslo\"}}', '[]', 0, NULL)");
  const RunResult r = piped({"--test-params", "lookup in Oslo"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // Shows that the stored rule was used, so the masked lines below really come from its fixed
  // values.
  EXPECT_NE(r.out.find("      Rule Used: ✅ Yes\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("         - api_key: Static(\"***\")\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("         - city: Static(\"Oslo\")\n"), std::string::npos) << r.out;
  // The value must be masked in the suggested command as well as in the list of generators, while
  // the city stays readable in both.
  EXPECT_NE(r.out.find("orv-core call vault lookup '{\"api_key\":\"***\",\"city\":\"Oslo\"}'"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("sk-live-4242"), std::string::npos) << r.out;
}

TEST_F(BrainCommand, TheParameterTestTellsWhenNoIntentFits) {
  const RunResult none = piped({"--test-params", "weather in Paris"});
  // Finding no intent is an answer, not a failure, so the exit code is 0.
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_TRUE(none.out.starts_with("🔍 **PARAMETER TEST MODE**\n\n📋 **Query**: \"weather in Paris\"\n\n❌ "))
      << none.out;
  EXPECT_TRUE(none.out.ends_with("💡 **Tip**: Check available intents with: orv-core intent list\n")) << none.out;

  // An intent command's answer is shown as the analysis result, and the
  // test changes no mapping.
  const RunResult added = piped({"--test-params", "add intent mapping: gale → weather::get_forecast priority 3"});
  ASSERT_EQ(added.code, 0) << added.err;
  EXPECT_NE(added.out.find("❌ **Intent Analysis Failed**: "), std::string::npos) << added.out;
  // SetUp emptied the table and this case adds nothing to it, so "0" means the "add intent
  // mapping" sentence was not carried out.
  EXPECT_EQ(testing::one(*db_, "SELECT count(*) FROM intent_mappings"), "0");
}

TEST_F(BrainCommand, AKeywordRoutedSentenceRunsItsTool) {
  ASSERT_NO_FATAL_FAILURE(add_weather());
  const RunResult r = piped({"--clean", "weather in Paris"}, {{"CLAUDECODE", ""}});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The city in the reply proves the whole path: the keyword chose the tool, the extractor read
  // "Paris" from the sentence, and the fixture server answered with it.
  EXPECT_NE(r.out.find("Forecast for Paris: sunny"), std::string::npos) << r.out;
  EXPECT_EQ(testing::one(*db_, "SELECT brain_loader_outcome FROM signal_log"), "manual_success");
}

}  // namespace
}  // namespace orv
