// Tests of processes.toml reading and of the probe, against real files in a
// temporary project folder, real loopback sockets and a real child process.
#include "process_registry/process_registry.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "stack_registry/stack_registry.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::process_registry {
namespace {
namespace fs = std::filesystem;

using orv::testing::EnvGuard;

// A loopback listener on a free port, closed on destruction.
class Listener {
 public:
  // Binding to port 0 lets the kernel pick a free port, so getsockname must follow bind to learn
  // which one. Nothing accepts: the kernel completes connections into the backlog, which is enough
  // for a connect probe.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting the descriptor makes a second close do nothing, which matters because a test
    // closes early and the destructor closes again.
    fd_ = -1;
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class ProcessRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null value unsets the variable. probe reads ORV_STACK, so a value inherited from the shell
    // running the tests would change the tolerance verdicts.
    env_.set("ORV_STACK", nullptr);
  }

  // Parent folders are created first because ofstream does not make them. The temporary stream
  // closes at the end of the statement, so the text is on disk when the call returns.
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }

  // Fills just the required texts. Without a pid file, socket or port the result probes as
  // untracked until a test adds one of them; the "pid" in `liveness` has no effect on probe.
  static ProcessSpec spec(std::string name) {
    ProcessSpec s;
    s.name = std::move(name);
    s.kind = "daemon";
    s.owner = "orv-core";
    s.liveness = "pid";
    return s;
  }

  // tmp_ must stay declared before root_, because members are initialised in declaration order and
  // root_ takes its path from tmp_.
  orv::testing::TempDir tmp_;
  fs::path root_ = tmp_.path();
  EnvGuard env_;
};

// The first process sets every declared key plus an undeclared one, `extra`, which must be
// ignored; the second has only the required keys. The two agents differ in the same way over
// `note`.
constexpr const char* kFullProcess = R"(
[[process]]
name = "daemon"
kind = "service"
owner = "orv-core daemon start"
port = 8766
port_env = "ORV_DAEMON_PORT"
pid_file = ".orv/daemon.pid"
socket = ".orv/daemon.sock"
liveness = "pid file"
staleness = "pid gone"
log = ".orv/daemon.log"
optional = true
os = ["windows", "linux"]
extra = { anything = [1, 2] }

[[process]]
name = "gateway"
kind = "node"
owner = "service start"
liveness = "port"

[[agent]]
name = "com.orv.update"
plist = "~/Library/LaunchAgents/com.orv.update.plist"
status = "broken"
note = "needs reinstall"

[[agent]]
name = "com.orv.backup"
plist = "x.plist"
status = "ok"
)";

TEST(ProcessRegistryParse, ReadsEveryFieldAndKeepsFileOrder) {
  auto reg = parse(kFullProcess);
  ASSERT_TRUE(reg.has_value()) << reg.error().message();
  ASSERT_EQ(reg->process.size(), 2u);
  const ProcessSpec& d = reg->process[0];
  EXPECT_EQ(d.name, "daemon");
  EXPECT_EQ(d.kind, "service");
  EXPECT_EQ(d.owner, "orv-core daemon start");
  EXPECT_EQ(d.port, 8766);
  EXPECT_EQ(d.port_env, "ORV_DAEMON_PORT");
  EXPECT_EQ(d.pid_file, ".orv/daemon.pid");
  EXPECT_EQ(d.socket, ".orv/daemon.sock");
  EXPECT_EQ(d.liveness, "pid file");
  EXPECT_EQ(d.staleness, "pid gone");
  EXPECT_EQ(d.log, ".orv/daemon.log");
  EXPECT_TRUE(d.optional);
  EXPECT_EQ(d.os, (std::vector<std::string>{"windows", "linux"}));
  const ProcessSpec& g = reg->process[1];
  EXPECT_EQ(g.name, "gateway");
  // Keys left out of the file must stay empty rather than become an empty text or 0.
  EXPECT_FALSE(g.port || g.port_env || g.pid_file || g.socket || g.staleness || g.log || g.os);
  EXPECT_FALSE(g.optional);
  ASSERT_EQ(reg->agent.size(), 2u);
  EXPECT_EQ(reg->agent[0],
            (AgentSpec{"com.orv.update", "~/Library/LaunchAgents/com.orv.update.plist", "broken",
                       "needs reinstall"}));
  EXPECT_EQ(reg->agent[1].note, std::nullopt);
}

TEST(ProcessRegistryParse, EmptyAndUndeclaredKeysGiveEmptyRegistry) {
  // Neither text declares a process or an agent. The second shows that unknown keys and tables are
  // passed over, not refused.
  for (const char* text : {"", "version = 3\n[meta]\nx = 1\n"}) {
    auto reg = parse(text);
    ASSERT_TRUE(reg.has_value()) << text;
    EXPECT_TRUE(reg->process.empty());
    EXPECT_TRUE(reg->agent.empty());
  }
}

TEST(ProcessRegistryParse, EmptyTextsAndListsAreKept) {
  // An empty text or list is a value of its own, distinct from a missing key: an empty `os`
  // excludes every platform, while no `os` allows all. The port is the largest that fits 16 bits.
  auto reg = parse(
      "[[process]]\nname=\"a\"\nkind=\"k\"\nowner=\"o\"\nliveness=\"l\"\nport_env=\"\"\nos=[]\n"
      "port=65535\n");
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(reg->process[0].port_env, "");
  EXPECT_EQ(reg->process[0].os, std::vector<std::string>{});
  EXPECT_EQ(reg->process[0].port, 65535);
}

TEST(ProcessRegistryParse, InvalidFilesAndTheirMessages) {
  // The base lacks only `liveness`, so each case built on it either fails for that or adds the key
  // and fails on the one value under test.
  const std::string base = "[[process]]\nname=\"a\"\nkind=\"k\"\nowner=\"o\"\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {base, "missing field `liveness`"},
      {"[[process]]\nliveness=\"l\"\n", "missing field `name`"},
      {"[[process]]\nname=\"a\"\nliveness=\"l\"\n", "missing field `kind`"},
      {"[[process]]\nName=\"a\"\nkind=\"k\"\nowner=\"o\"\nliveness=\"l\"\n",
       "missing field `name`"},
      {base + "liveness=\"l\"\nport=65536\n", "invalid value: integer `65536`, expected u16"},
      {base + "liveness=\"l\"\nport=-1\n", "invalid value: integer `-1`, expected u16"},
      {base + "liveness=\"l\"\nport=\"8766\"\n", "invalid type: string \"8766\", expected u16"},
      {base + "liveness=\"l\"\noptional=\"yes\"\n",
       "invalid type: string \"yes\", expected a boolean"},
      {base + "liveness=\"l\"\nos=\"windows\"\n",
       "invalid type: string \"windows\", expected a sequence"},
      {base + "liveness=\"l\"\nos=[1]\n", "invalid type: integer `1`, expected a string"},
      {base + "liveness=1.5\n", "invalid type: floating point `1.5`, expected a string"},
      {base + "liveness=true\n", "invalid type: boolean `true`, expected a string"},
      {base + "liveness=1979-05-27\n", "invalid type: map, expected a string"},
      {"[process]\nname=\"a\"\n", "invalid type: map, expected a sequence"},
      {"process = [\"a\"]\n", "invalid type: string \"a\", expected struct ProcessSpec"},
      {"process = [[\"a\", \"k\"]]\n",
       "invalid length 2, expected struct ProcessSpec with 12 elements"},
      {"[[agent]]\nname=\"a\"\nplist=\"p\"\n", "missing field `status`"},
      {"agent = [[\"a\", \"p\", \"s\"]]\n",
       "invalid length 3, expected struct AgentSpec with 4 elements"},
  };
  // The whole message is compared, so a change of wording in the TOML record reader shows up here.
  for (const auto& [text, want] : cases) {
    auto reg = parse(text);
    ASSERT_FALSE(reg.has_value()) << text;
    EXPECT_EQ(reg.error().message(), want) << text;
  }
  // The first bad value as written decides, not the first in key order.
  auto reg = parse(base + "port=\"x\"\nliveness=2\n");
  ASSERT_FALSE(reg.has_value());
  EXPECT_EQ(reg.error().message(), "invalid type: string \"x\", expected u16");
  // Syntax errors and duplicate keys are refused by the TOML reader.
  EXPECT_FALSE(parse("[[process]\n").has_value());
  EXPECT_FALSE(parse(base + "liveness=\"l\"\nname=\"b\"\n").has_value());
  EXPECT_FALSE(parse("x = \"\xFF\"\n").has_value());
}

TEST(ProcessRegistryParse, ArrayFormReadsByPosition) {
  // The first process stops at `log`, the tenth value and the shortest length allowed; the second
  // goes on to `optional` and `os`.
  auto reg = parse(
      "process = [\n"
      "  [\"a\", \"k\", \"o\", 1, \"E\", \"p.pid\", \"s\", \"l\", \"st\", \"log\"],\n"
      "  [\"b\", \"k\", \"o\", 2, \"E\", \"p.pid\", \"s\", \"l\", \"st\", \"log\", true, "
      "[\"linux\"]],\n"
      "]\n"
      "agent = [[\"n\", \"p\", \"ok\", \"note\"]]\n");
  ASSERT_TRUE(reg.has_value()) << reg.error().message();
  ASSERT_EQ(reg->process.size(), 2u);
  EXPECT_EQ(reg->process[0].log, "log");
  // Values left off the end take the field defaults: not optional, and no platform list.
  EXPECT_FALSE(reg->process[0].optional);
  EXPECT_EQ(reg->process[0].os, std::nullopt);
  EXPECT_TRUE(reg->process[1].optional);
  EXPECT_EQ(reg->process[1].os, std::vector<std::string>{"linux"});
  EXPECT_EQ(reg->agent[0].note, "note");

  // Values past the last key are ignored, not refused.
  auto longer = parse(
      "process = [[\"a\", \"k\", \"o\", 1, \"E\", \"p\", \"s\", \"l\", \"st\", \"log\", false, "
      "[], \"extra\", 13]]\n"
      "agent = [[\"n\", \"p\", \"ok\", \"note\", { more = 1 }]]\n");
  ASSERT_TRUE(longer.has_value()) << longer.error().message();
  EXPECT_EQ(longer->process[0].os, std::vector<std::string>{});
  EXPECT_EQ(longer->agent[0].note, "note");
  // The fourth position is the port, and it is checked as strictly as the named key: the text "1"
  // is not turned into a number.
  auto bad =
      parse("process = [[\"a\", \"k\", \"o\", \"1\", \"E\", \"p\", \"s\", \"l\", \"s\", \"g\"]]\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid type: string \"1\", expected u16");
}

TEST(ProcessRegistryParse, FreeTextDuplicatesAndInlineEntries) {
  // Processes are written as inline tables and the agent as a table section; both notations give
  // the same records. Blanks and letter case inside texts must survive untouched.
  auto reg = parse(
      "process = [\n"
      "  { name = \"a\", kind = \" Weird Kind \", owner = \"\", liveness = \"LIVE\" },\n"
      "  { name = \"a\", kind = \"k\", owner = \"o\", liveness = \"l\", staleness = \"\" },\n"
      "]\n"
      "[[agent]]\nname = \"n\"\nplist = \"p\"\nstatus = \"Broken \"\nNote = \"wrong case\"\n");
  ASSERT_TRUE(reg.has_value()) << reg.error().message();
  ASSERT_EQ(reg->process.size(), 2u);  // same name twice: both kept, in order
  EXPECT_EQ(reg->process[0].kind, " Weird Kind ");
  EXPECT_EQ(reg->process[0].owner, "");
  EXPECT_EQ(reg->process[0].liveness, "LIVE");
  // The first entry leaves `staleness` out and the second sets it to an empty text, and the two
  // results must differ.
  EXPECT_EQ(reg->process[0].staleness, std::nullopt);
  EXPECT_EQ(reg->process[1].staleness, "");
  EXPECT_EQ(reg->agent[0].status, "Broken ");
  // Keys are case-sensitive, so "Note" is an undeclared key and the agent ends up without a note.
  EXPECT_EQ(reg->agent[0].note, std::nullopt);

  // A list must be written as a list: one bare table or number in its place is refused, and so is
  // a list element of the wrong kind.
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"agent = [1]\n", "invalid type: integer `1`, expected struct AgentSpec"},
           {"agent = { name = \"n\" }\n", "invalid type: map, expected a sequence"},
           {"process = 5\n", "invalid type: integer `5`, expected a sequence"},
           {"[[agent]]\nname = \"n\"\nplist = 3\nstatus = \"s\"\n",
            "invalid type: integer `3`, expected a string"},
       }) {
    auto r = parse(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message(), want) << text;
  }
}

TEST_F(ProcessRegistryTest, LoadTreatsMissingAndInvalidAlike) {
  EXPECT_EQ(load(root_), std::nullopt);
  // This text parses as TOML but has no `liveness`, so the record is invalid and load gives
  // nothing, the same as for the missing file above.
  write("processes.toml", "[[process]]\nname=\"a\"\nkind=\"k\"\nowner=\"o\"\n");
  EXPECT_EQ(load(root_), std::nullopt);
  write("processes.toml", kFullProcess);
  auto reg = load(root_);
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(reg->process.size(), 2u);
  fs::remove(root_ / "processes.toml");
  fs::create_directories(root_ / "processes.toml");  // a folder cannot be read
  EXPECT_EQ(load(root_), std::nullopt);
}

TEST_F(ProcessRegistryTest, DeclaredNamesInFileOrderOrNothing) {
  EXPECT_EQ(declared_names(load(root_)), std::nullopt);  // no file
  write("processes.toml", "");
  EXPECT_EQ(declared_names(load(root_)), std::nullopt);  // a file that declares none
  // The names are written in reverse alphabetical order, so a sorted result would fail the check
  // below.
  write("processes.toml",
        "[[process]]\nname=\"zeta\"\nkind=\"k\"\nowner=\"o\"\nliveness=\"pid\"\n"
        "[[process]]\nname=\"alpha\"\nkind=\"k\"\nowner=\"o\"\nliveness=\"pid\"\n");
  EXPECT_EQ(declared_names(load(root_)), (std::vector<std::string>{"zeta", "alpha"}));
}

TEST_F(ProcessRegistryTest, ResolvePath) {
  env_.set("HOME", "/home/someone");
  EXPECT_EQ(resolve_path(root_, "~/run/x.pid"), fs::path("/home/someone/run/x.pid"));
  EXPECT_EQ(resolve_path(root_, ".orv/x.pid"), root_ / ".orv/x.pid");
  EXPECT_EQ(resolve_path(root_, "/abs/x.pid"), fs::path("/abs/x.pid"));
  // Only the exact prefix "~/" means the home folder; "~x/y" is an ordinary relative path under
  // the root.
  EXPECT_EQ(resolve_path(root_, "~x/y"), root_ / "~x/y");
  env_.set("HOME", nullptr);
  // Without HOME the rest is returned as a relative path and is not joined to the project root.
  EXPECT_EQ(resolve_path(root_, "~/run/x.pid"), fs::path("run/x.pid"));
}

TEST_F(ProcessRegistryTest, EffectivePort) {
  ProcessSpec s = spec("p");
  s.port = 4000;
  EXPECT_EQ(effective_port(s), 4000);
  s.port_env = "ORV_TEST_PORT";
  // The field holds 4000, so each case that gives 4000 shows the variable being rejected: unset,
  // blank, zero, negative, too large or not a number. Blanks around the digits and a leading "+"
  // are accepted.
  const std::vector<std::pair<const char*, std::optional<std::uint16_t>>> cases = {
      {nullptr, 4000}, {" 8766 \n", 8766}, {"+8766", 8766}, {"0", 4000},
      {"", 4000},      {"  ", 4000},       {"65536", 4000}, {"-1", 4000},
      {"87a", 4000},   {"65535", 65535},   {"\xFF", 4000},
  };
  for (const auto& [value, want] : cases) {
    env_.set("ORV_TEST_PORT", value);
    // The unset case holds a null pointer, which must not be streamed as text, hence the
    // replacement word.
    EXPECT_EQ(effective_port(s), want) << (value ? value : "<unset>");
  }
  s.port.reset();
  env_.set("ORV_TEST_PORT", "0");
  // A zero in the variable is skipped, and with no field to fall back on there is no port. The
  // field's own zero is returned as it stands, as the next check shows.
  EXPECT_EQ(effective_port(s), std::nullopt);
  s.port = 0;
  EXPECT_EQ(effective_port(s), 0);
}

TEST_F(ProcessRegistryTest, ReadPidFile) {
  // 2147483647 is the largest signed 32-bit number, so one more gives nothing. Negative numbers
  // are read as they are; rejecting them is left to probe.
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
      {"  4242 \r\n", 4242},
      {"+7", 7},
      {"-3", -3},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"12 34", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    write(".orv/x.pid", text);
    EXPECT_EQ(read_pid_file(root_, ".orv/x.pid"), want) << text;
  }
  EXPECT_EQ(read_pid_file(root_, ".orv/missing.pid"), std::nullopt);
  // The content is a plain number, so only the ".json" ending can be the reason for reading no
  // pid.
  write(".orv/x.json", "123");
  EXPECT_EQ(read_pid_file(root_, ".orv/x.json"), std::nullopt);
  write(".orv/x.pid", "55");
  // An absolute pid file path is used as it is and not placed under the project root.
  EXPECT_EQ(read_pid_file(root_, (root_ / ".orv/x.pid").string()), 55);
}

stack_registry::Registry stacks_of(const std::string& text) {
  auto reg = stack_registry::parse(text);
  EXPECT_TRUE(reg.has_value()) << (reg ? "" : reg.error().message());
  // A failed parse has already failed the test above; the empty registry lets the helper return
  // without reading a missing value.
  return reg ? *reg : stack_registry::Registry{};
}

TEST(StackMembership, FlagsAndTolerance) {
  // Stack "b" is written before "a" to show that results come in name order. In "a" the worker
  // stands in both lists, so it counts as required there.
  const auto stacks = stacks_of(R"(
[stacks.b]
processes = ["daemon"]
optional = ["gateway", "worker"]
[stacks.a]
processes = ["daemon", "worker"]
optional = ["worker"]
[stacks.c]
optional = ["gateway"]
)");
  using M = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(stack_membership(stacks, "daemon"), (M{{"a", false}, {"b", false}}));
  EXPECT_EQ(stack_membership(stacks, "worker"), (M{{"a", false}, {"b", true}}));
  EXPECT_EQ(stack_membership(stacks, "gateway"), (M{{"b", true}, {"c", true}}));
  // An unknown name and a name in different letter case both give an empty list, since names
  // compare exactly.
  EXPECT_EQ(stack_membership(stacks, "nobody"), M{});
  EXPECT_EQ(stack_membership(stacks, "Daemon"), M{});

  // Without a current stack: tolerated only when optional everywhere it is named.
  EXPECT_FALSE(absence_tolerated(stacks, "daemon", std::nullopt));
  // The worker is optional in "b" but required in "a", and one composition that requires it is
  // enough to refuse its absence.
  EXPECT_FALSE(absence_tolerated(stacks, "worker", std::nullopt));
  EXPECT_TRUE(absence_tolerated(stacks, "gateway", std::nullopt));
  EXPECT_FALSE(absence_tolerated(stacks, "nobody", std::nullopt));
  // With one: that composition's flag; not part of it means tolerated.
  EXPECT_FALSE(absence_tolerated(stacks, "worker", "a"));  // in both lists: required
  EXPECT_TRUE(absence_tolerated(stacks, "worker", "b"));
  EXPECT_TRUE(absence_tolerated(stacks, "daemon", "c"));
  EXPECT_TRUE(absence_tolerated(stacks, "daemon", "unknown-stack"));
  EXPECT_TRUE(absence_tolerated(stacks, "nobody", "a"));
}

TEST_F(ProcessRegistryTest, ProbePlatformList) {
  ProcessSpec s = spec("p");
  s.pid_file = ".orv/p.pid";  // missing: would be DEAD if looked at
  // The checks expect a Linux build, where a list without "linux" excludes the process before its
  // pid file is looked for.
  s.os = std::vector<std::string>{"windows", "macos"};
  EXPECT_EQ(probe(root_, s), ProcessState::AbsentOptional);
  s.os = std::vector<std::string>{};
  EXPECT_EQ(probe(root_, s), ProcessState::AbsentOptional);
  s.os = std::vector<std::string>{"windows", "linux"};
  // Now the platform is listed, so the missing pid file counts and the process is dead.
  EXPECT_EQ(probe(root_, s), ProcessState::Dead);
  s.os = std::vector<std::string>{"Linux"};
  // Platform names compare by exact case, so "Linux" does not match "linux".
  EXPECT_EQ(probe(root_, s), ProcessState::AbsentOptional);
}

TEST_F(ProcessRegistryTest, ProbePidFile) {
  Listener listener;
  ProcessSpec s = spec("p");
  s.pid_file = ".orv/p.pid";
  s.port = listener.port();  // answers, but a pid file decides alone
  EXPECT_EQ(probe(root_, s), ProcessState::Dead);
  s.optional = true;
  EXPECT_EQ(probe(root_, s), ProcessState::AbsentOptional);
  s.optional = false;
  // The test's own pid is certain to belong to a running process, and the blanks around it check
  // the trimming.
  write(".orv/p.pid", fmt::format(" {} \n", ::getpid()));
  EXPECT_EQ(probe(root_, s), ProcessState::Running);
  s.optional = true;  // a leftover number is stale, tolerated or not
  // Linux pids stay far below 999999999, so no process can hold that number. 0 and -5 are refused
  // by their sign before any lookup.
  for (const char* gone : {"999999999", "0", "-5"}) {
    write(".orv/p.pid", gone);
    EXPECT_EQ(probe(root_, s), ProcessState::StalePidFile) << gone;
  }
  s.optional = false;
  write(".orv/p.pid", "letters");
  // Text that is not a number names no process, so the verdict is the absent one, here dead, and
  // not a stale pid file.
  EXPECT_EQ(probe(root_, s), ProcessState::Dead);

  s.pid_file = ".orv/state.json";
  EXPECT_EQ(probe(root_, s), ProcessState::Dead);
  // For a ".json" file the content is not read: "{}" holds no pid, yet the file's existence gives
  // running.
  write(".orv/state.json", "{}");
  EXPECT_EQ(probe(root_, s), ProcessState::Running);
}

TEST_F(ProcessRegistryTest, ProbePortAndUntracked) {
  ProcessSpec s = spec("p");
  // The `liveness` text says "pid", but no pid file, socket or port is declared, so there is
  // nothing to probe.
  EXPECT_EQ(probe(root_, s), ProcessState::Untracked);
  Listener listener;
  s.port = listener.port();
  EXPECT_EQ(probe(root_, s), ProcessState::Running);
  // After the close nothing listens on the port, so the same spec that was running turns dead.
  listener.close();
  EXPECT_EQ(probe(root_, s), ProcessState::Dead);
  s.port = 0;
  // Port 0 is a declared port that can never be listened on, which makes the process dead rather
  // than untracked.
  EXPECT_EQ(probe(root_, s), ProcessState::Dead);

  Listener other;
  s.port = 1;  // overridden by the variable
  s.port_env = "ORV_TEST_PROBE_PORT";
  // The blanks around the number must be trimmed for the variable to win over the field.
  env_.set("ORV_TEST_PROBE_PORT", (" " + std::to_string(other.port()) + " ").c_str());
  EXPECT_EQ(probe(root_, s), ProcessState::Running);
}

TEST_F(ProcessRegistryTest, ProbeSocketFile) {
  ProcessSpec s = spec("p");
  s.socket = ".orv/p.sock";
  s.port = 1;  // never tried when a socket is declared
  EXPECT_EQ(probe(root_, s), ProcessState::Dead);
  // An empty regular file is enough, since the probe checks that the path exists and not that it
  // is a socket.
  write(".orv/p.sock", "");
  EXPECT_EQ(probe(root_, s), ProcessState::Running);

  // HOME is set to the project root so that x.sock would be found if "~/" were expanded; the dead
  // verdict therefore proves it is not.
  env_.set("HOME", root_.c_str());
  s.socket = "~/x.sock";
  write("x.sock", "");
  EXPECT_EQ(probe(root_, s), ProcessState::Dead);  // no home expansion for sockets
  // This creates a folder literally named "~" under the root, which is where the unexpanded path
  // points.
  write("~/x.sock", "");
  EXPECT_EQ(probe(root_, s), ProcessState::Running);
}

TEST_F(ProcessRegistryTest, ProbeToleranceFollowsStacksFile) {
  ProcessSpec s = spec("worker");
  s.pid_file = ".orv/worker.pid";
  s.optional = true;
  EXPECT_EQ(probe(root_, s), ProcessState::AbsentOptional);  // no stacks file: own flag

  // The file now loads but names only the daemon. With no current stack, a process that no
  // composition names is not tolerated, whatever its own flag says.
  write("stacks.toml", "[stacks.full]\nprocesses = [\"daemon\"]\n");
  EXPECT_EQ(probe(root_, s), ProcessState::Dead);  // named by no stack: flag ignored
  env_.set("ORV_STACK", "full");
  EXPECT_EQ(probe(root_, s), ProcessState::AbsentOptional);  // not part of the current stack
  env_.set("ORV_STACK", "");
  EXPECT_EQ(probe(root_, s), ProcessState::Dead);  // empty counts as unset

  // In "full" the worker stands in both lists and in "lite" only among the optional ones, so the
  // verdict must change with ORV_STACK alone.
  write("stacks.toml",
        "[stacks.full]\nprocesses = [\"worker\"]\noptional = [\"worker\"]\n"
        "[stacks.lite]\noptional = [\"worker\"]\n");
  env_.set("ORV_STACK", "full");
  EXPECT_EQ(probe(root_, s), ProcessState::Dead);
  env_.set("ORV_STACK", "lite");
  EXPECT_EQ(probe(root_, s), ProcessState::AbsentOptional);

  write("stacks.toml", "stacks = 3\n");  // unusable: back to the own flag
  env_.set("ORV_STACK", nullptr);
  EXPECT_EQ(probe(root_, s), ProcessState::AbsentOptional);
}

TEST_F(ProcessRegistryTest, DeadOrLying) {
  // No registry gives nothing at all, unlike the empty list at the end of this test, which means
  // that all was probed and none is red.
  EXPECT_EQ(dead_or_lying(std::nullopt, root_), std::nullopt);

  Registry reg;
  ProcessSpec up = spec("up");
  up.pid_file = "up.pid";
  write("up.pid", std::to_string(::getpid()));
  ProcessSpec stale = spec("stale");
  stale.pid_file = "stale.pid";
  write("stale.pid", "999999999");
  ProcessSpec down = spec("down");
  down.pid_file = "down.pid";
  ProcessSpec untracked = spec("untracked");
  ProcessSpec elsewhere = spec("elsewhere");
  elsewhere.os = std::vector<std::string>{"windows"};
  ProcessSpec down2 = spec("down2");
  down2.socket = "none.sock";
  // The order mixes red and other entries, so the result also shows that registry order is kept.
  // Of the six, the untracked one is a problem but not red, and the one for another platform is
  // tolerated.
  reg.process = {up, down, untracked, stale, elsewhere, down2};
  EXPECT_EQ(dead_or_lying(reg, root_), (std::vector<std::string>{"down", "stale", "down2"}));

  reg.process = {up, untracked};
  EXPECT_EQ(dead_or_lying(reg, root_), std::vector<std::string>{});
}

TEST(ProcessStates, WordsAndClasses) {
  struct Row {
    ProcessState s;
    const char* word;
    bool red, problem;
  };
  // Untracked is the row where the two classes part: it is a problem without being red. The red
  // states must be problems as well.
  for (const Row& r : {Row{ProcessState::Running, "running", false, false},
                       Row{ProcessState::AbsentOptional, "absent (optional)", false, false},
                       Row{ProcessState::Dead, "DEAD", true, true},
                       Row{ProcessState::StalePidFile, "STALE PID FILE", true, true},
                       Row{ProcessState::Untracked, "UNTRACKED", false, true}}) {
    EXPECT_EQ(state_word(r.s), r.word);
    EXPECT_EQ(is_red(r.s), r.red) << r.word;
    EXPECT_EQ(is_problem(r.s), r.problem) << r.word;
  }
}

TEST_F(ProcessRegistryTest, ProbeTellsAZombieFromARunningProcess) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child at once, without running the exit handlers or flushing the output buffers
  // it copied from the test process.
  if (child == 0) ::_exit(0);
  // Not reaped yet: a zombie until waitpid below.
  for (int i = 0; i < 200; ++i) {
    // The loop waits at most 200 times 5 ms, about one second, for the kernel to show the child as
    // ended.
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // In this file the state letter follows the command name, which is in parentheses, so ") Z "
    // marks a zombie.
    if (text.find(") Z ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ProcessSpec s = spec("p");
  s.pid_file = ".orv/p.pid";
  write(".orv/p.pid", std::to_string(child));
  // The pid still has its entry in /proc at this point, so a check for existence alone would
  // wrongly report a running process.
  EXPECT_EQ(probe(root_, s), ProcessState::StalePidFile);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(probe(root_, s), ProcessState::StalePidFile);  // gone from /proc
}

TEST(StackOfProcess, EnvironmentBlockRule) {
  using namespace std::string_literals;
  // The `s` suffix builds a string with its full length. A plain literal passed as text would end
  // at the first NUL and hide the entries after it.
  EXPECT_EQ(stack_in_environment("A=1\0ORV_STACK=lab\0B=2\0"s), "lab");
  EXPECT_EQ(stack_in_environment("ORV_STACK=with space\0"s), "with space");
  // The first entry decides even though it is empty; the later value "late" must not be picked up.
  EXPECT_EQ(stack_in_environment("ORV_STACK=\0ORV_STACK=late\0"s), std::nullopt);
  // The variable name has to match as a whole, neither as the end of a longer name nor as the
  // start of one.
  EXPECT_EQ(stack_in_environment("XORV_STACK=no\0ORV_STACKS=no\0"s), std::nullopt);
  // The last entry counts even without a closing NUL.
  EXPECT_EQ(stack_in_environment("ORV_STACK=last"s), "last");
  EXPECT_EQ(stack_in_environment(""), std::nullopt);
  // A byte that is not valid UTF-8 is replaced by U+FFFD, so the returned name is always valid
  // text.
  EXPECT_EQ(stack_in_environment("ORV_STACK=b\xFFz\0"s), "b\uFFFDz");
}

TEST(StackOfProcess, ReadsARunningChild) {
  // The list is taken by value, so the strings behind the pointers in `envp` live until
  // posix_spawn has returned. The array needs the closing null pointer to mark its end.
  auto run_sleep = [](std::vector<std::string> env) {
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char arg0[] = "sleep";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, envp.data()), 0);
    return pid;
  };
  // Killing alone would leave a zombie that still has its pid; waitpid reaps it, which the last
  // checks of this test rely on.
  auto stop = [](pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  };
  // This child gets the variable twice to show, on a real process, that the first entry wins. The
  // other child has none.
  const pid_t with = run_sleep({"PATH=/bin", "ORV_STACK=brand", "ORV_STACK=second"});
  const pid_t without = run_sleep({"PATH=/bin"});
  // The environment is readable as soon as exec has happened; give it a moment.
  std::optional<std::string> got;
  // The loop tries at most 100 times with 10 ms pauses, about one second, and stops at the first
  // value read.
  for (int i = 0; i < 100 && !got; ++i) {
    got = stack_of_process(with);
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, "brand");
  EXPECT_EQ(stack_of_process(without), std::nullopt);
  stop(with);
  stop(without);
  EXPECT_EQ(stack_of_process(with), std::nullopt);  // reaped: gone
  // A pid that cannot belong to a process gives nothing, just like one whose process is gone.
  EXPECT_EQ(stack_of_process(-1), std::nullopt);
}

}  // namespace
}  // namespace orv::process_registry
