// `builds` through the built orv-core: the survey, the registry block, the
// not-answering note, the JSON keys and the exit rule, with and without a
// stand-in daemon answering "runtime_status" on the project's socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/orv_binary.h"
#include "support/temp_dir.h"
#include "support/unix_listener.h"

namespace orv::testing {
namespace {
namespace fs = std::filesystem;

// This is the last thing printed when no daemon answers, or when its answer is no object. It goes
// to standard output and does not change the exit code.
constexpr const char* kNotAnswering =
    "\n(the daemon is not answering, so nothing here describes what is actually running)\n";

// Missing parent directories are created, so a case can name a nested path at once. The stream is
// a temporary that closes at the end of its statement, which puts the text on disk before the
// command starts.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A daemon that answers every request with {"ok":true,"data":data}.
class StandInDaemon {
 public:
  StandInDaemon(const fs::path& root, nlohmann::json data)
      : reply_(nlohmann::json{{"ok", true}, {"data", std::move(data)}}.dump() + "\n"),
        listener_(prepare(root), 8, [this](int fd) {
          // The request is read and then ignored, as the answer is the same for all of them.
          // MSG_NOSIGNAL turns a client that has already gone into a failed send instead of a
          // signal that would end the test process.
          read_first_line(fd);
          ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
          ::close(fd);
        }) {}

 private:
  // Static because it runs while the members are still being initialised. The directory has to
  // exist before the listener binds its socket in it.
  static fs::path prepare(const fs::path& root) {
    fs::create_directories(root / ".orv");
    return root / ".orv/daemon.sock";
  }
  // Has to stay above listener_: members are built in this order and destroyed in reverse, so the
  // reply is there for as long as the handler may use it.
  std::string reply_;
  UnixListener listener_;
};

// With liveness "socket" the state follows from the socket path, so a case makes "up" running or
// dead by creating up.sock or leaving it out.
constexpr const char* kProcesses = R"([[process]]
name = "up"
kind = "service"
owner = "o"
socket = "up.sock"
liveness = "socket"
)";

// No case creates gone.sock, so this process is dead wherever the file is used.
constexpr const char* kDeadProcess = R"([[process]]
name = "gone"
kind = "service"
owner = "o"
socket = "gone.sock"
liveness = "socket"
)";

// An empty project is no failure: the code is 0 and standard error stays empty, even though no
// daemon is there.
TEST(BuildsCommand, EmptyProject) {
  TempDir project;
  const RunResult r = run_orv({"builds"}, in_project(project.path()));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, std::string("\nNo build disagreements found.\n") + kNotAnswering);
  EXPECT_EQ(r.err, "");
}

TEST(BuildsCommand, RegistryBlockAfterTheSurvey) {
  TempDir project;
  write(project.path() / "processes.toml", kProcesses);
  // An ordinary empty file is enough for the state "running". Nothing has to listen on it.
  write(project.path() / "up.sock", "");
  const RunResult r = run_orv({"builds"}, in_project(project.path()));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, std::string("\nNo build disagreements found.\n"
                               "\nprocesses (processes.toml)\n"
                               "process  kind        state               stack (running as · "
                               "declared in)  how it is found\n"
                               "up       service     running             — (in no stack)       "
                               "        up.sock\n"
                               "\nEvery declared process is accounted for.\n") +
                       kNotAnswering);
}

// Build disagreements give code 1 with or without a daemon. A dead process does so only when the
// daemon answered with an object, and otherwise it is merely listed. A version mismatch on its own
// leaves the code at 0.
TEST(BuildsCommand, ExitRule) {
  struct Case {
    const char* what;
    std::optional<nlohmann::json> daemon;  // the status it answers with; none: no daemon
    bool dead_process;
    bool extension_hint;
    int code;
    std::string err;
  };
  // A daemon of another version with no hints, to show that the mismatch notice is not counted as
  // a disagreement.
  const nlohmann::json other_build = {
      {"hints", nlohmann::json::array()},
      {"components", {{"daemon", {{"build", {{"version", "0.0.1-other"}, {"profile", "x"}}}}}}}};
  // In "all of it" the daemon's hint and the survey's own add up to 2 disagreements, and the dead
  // process adds a second line, while the code stays 1. Of the five hints in "daemon build hints"
  // just two are counted.
  const Case cases[] = {
      {"dead process, no daemon", std::nullopt, true, false, 0, ""},
      {"dead process, daemon answers", nlohmann::json{{"hints", nlohmann::json::array()}}, true,
       false, 1, "builds: process(es) dead or lying: gone\n"},
      {"survey hint, no daemon", std::nullopt, false, true, 1, "builds: 1 build disagreement(s)\n"},
      {"daemon build hints",
       nlohmann::json{{"hints", {"old build running", "a DEBUG binary", "unrelated", "Build x", 3}}},
       false, false, 1, "builds: 2 build disagreement(s)\n"},
      {"all of it", nlohmann::json{{"hints", {"build"}}}, true, true, 1,
       "builds: 2 build disagreement(s)\nbuilds: process(es) dead or lying: gone\n"},
      {"mismatch notice alone", other_build, false, false, 0, ""},
      {"an answer that is no object", nlohmann::json("nope"), true, false, 0, ""},
  };
  for (const Case& c : cases) {
    // A project per case keeps registry, extension and socket files apart. It is declared before
    // the daemon, so the directory is removed after the daemon has stopped.
    TempDir project;
    const fs::path root = project.path();
    if (c.dead_process) write(root / "processes.toml", kDeadProcess);
    // Two copies of the extension claim version 1 but differ in x.js, and the survey counts that
    // as one disagreement.
    if (c.extension_hint) {
      write(root / "extension/a/manifest.json", R"({"version":"1"})");
      write(root / "extension/a/x.js", "a");
      write(root / "extension/b/manifest.json", R"({"version":"1"})");
      write(root / "extension/b/x.js", "b");
    }
    // The daemon's handler holds a pointer to the object, so it is built in place with emplace and
    // not moved in.
    std::optional<StandInDaemon> daemon;
    if (c.daemon) daemon.emplace(root, *c.daemon);
    const RunResult r = run_orv({"builds"}, in_project(root));
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    // A daemon that replies with plain text, as in the last row, counts as not answering.
    const bool answered = c.daemon && c.daemon->is_object();
    EXPECT_EQ(r.out.ends_with(kNotAnswering), !answered) << c.what << "\n" << r.out;
    // The dead process is shown in every case that has one, including those where the exit code
    // ignores it.
    if (c.dead_process) {
      EXPECT_NE(r.out.find("\n! not running: gone\n"), std::string::npos) << c.what;
    }
  }
}

// The hint comes first and the mismatch notice after it, but only the hint counts, hence 1
// disagreement. The hint "unrelated" is not printed at all.
TEST(BuildsCommand, DaemonHintsAndNoticesAreListed) {
  TempDir project;
  StandInDaemon daemon(project.path(),
                       {{"hints", {"old build running", "unrelated"}},
                        {"components", {{"daemon", {{"build", {{"version", "0.0.1-other"}}}}}}}});
  const RunResult r = run_orv({"builds"}, in_project(project.path()));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.err, "builds: 1 build disagreement(s)\n");
  EXPECT_TRUE(r.out.starts_with("\n! old build running\n\n! This command is v")) << r.out;
  // The daemon's build gives a version and nothing else, so "unknown" is printed after it.
  EXPECT_NE(r.out.find("; the daemon answering it is v0.0.1-other unknown. "), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("unrelated"), std::string::npos);
  EXPECT_EQ(r.out.find("No build disagreements found."), std::string::npos);
}

TEST(BuildsCommand, Json) {
  TempDir project;
  const fs::path root = project.path();
  {
    const RunResult r = run_orv({"builds", "--json"}, in_project(root));
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(r.out.ends_with("}\n"));
    const auto j = nlohmann::json::parse(r.out);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // The parsed object yields its keys in sorted order, so the list is compared in that order.
    // "processes" is absent because the project has no processes.toml yet.
    EXPECT_EQ(keys, (std::vector<std::string>{"artifacts", "hints", "running", "this_process"}));
    EXPECT_EQ(j.at("artifacts"), nlohmann::json::array());
    // The key stays in the output without a daemon and holds null, so a reader can count on
    // finding it.
    EXPECT_EQ(j.at("running"), nullptr);
    EXPECT_TRUE(j.at("this_process").at("version").is_string());
    EXPECT_NE(r.out.find("\n  \"artifacts\": []"), std::string::npos);  // indented
  }
  // The registry is written without up.sock, unlike in the registry test, so the same process is
  // now dead.
  write(root / "processes.toml", kProcesses);
  const nlohmann::json status = {{"hints", nlohmann::json::array()}, {"overall", "healthy"}};
  StandInDaemon daemon(root, status);
  const RunResult r = run_orv({"builds", "--json"}, in_project(root));
  EXPECT_EQ(r.code, 1) << r.err;  // "up" has no socket file: dead, and the daemon answers
  EXPECT_EQ(r.err, "builds: process(es) dead or lying: up\n");
  const auto j = nlohmann::json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"artifacts", "hints", "processes", "running",
                                            "this_process"}));
  // The daemon's status is passed on whole, including "overall", which the exit rule does not use
  // here.
  EXPECT_EQ(j.at("running"), status);
  EXPECT_EQ(j.at("processes").at("process").at(0).at("state"), "DEAD");
}

}  // namespace
}  // namespace orv::testing
