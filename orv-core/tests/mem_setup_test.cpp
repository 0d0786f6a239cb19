// End-to-end `orv-core mem setup` and `bootstrap` in temporary projects: the
// hook settings merged into a person's .claude/settings.json, the written
// hook commands run by a real shell against a stub orv-hook-bin, the editor
// extension install through a stub `code`, and workspace seeding.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process/spawn.h"
#include "support/orv_binary.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kSessionStartTail =
    "; ./orv-hook-bin ensure && ./orv-hook-bin context 2>/dev/null";

json parsed(const std::string& text) {
  auto value = util::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json();
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

fs::path executable(const TempDir& dir, const fs::path& relative, const std::string& script) {
  const fs::path path = dir.write(relative, script);
  fs::permissions(path, fs::perms(0755));
  return path;
}

// The commands of every orv hook in the file, event by event.
std::vector<std::string> orv_commands(const json& settings, const std::string& event) {
  std::vector<std::string> commands;
  for (const json& group : settings.at("hooks").at(event))
    for (const json& hook : group.at("hooks"))
      if (hook.at("command").get<std::string>().find("orv-hook-bin") != std::string::npos)
        commands.push_back(hook.at("command").get<std::string>());
  return commands;
}

TEST(MemSetup, KeepsThePersonsSettingsAndWritesOurHooksOnce) {
  TempDir dir;
  const fs::path file = dir.write(".claude/settings.json", R"j({
  "permissions": {"allow": ["Bash(make test)"], "deny": []},
  "hooks": {"SessionStart": [{"hooks": [{"type": "command", "command": "echo hello"}]}]}
})j");
  fs::permissions(file, fs::perms(0600));
  const RunOptions o = in_project(dir.path());
  for (int run = 0; run < 2; ++run) {
    const RunResult r = run_orv({"mem", "setup"}, o);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Wrote " + file.string() + " with orv memory hooks\n");
  }
  const std::string text = read_file(file);
  EXPECT_NE(text.back(), '\n');
  const json settings = parsed(text);
  EXPECT_EQ(settings.at("permissions"), parsed(R"j({"allow": ["Bash(make test)"], "deny": []})j"));
  const json& start = settings.at("hooks").at("SessionStart");
  ASSERT_EQ(start.size(), 2u) << text;
  EXPECT_EQ(start[0], parsed(R"j({"hooks": [{"type": "command", "command": "echo hello"}]})j"));
  for (const char* event : {"SessionStart", "UserPromptSubmit", "SessionEnd"})
    EXPECT_EQ(orv_commands(settings, event).size(), 1u) << event;
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / ".claude"), fs::directory_iterator()),
            1)
      << "no temporary file left";
}

// A settings file kept elsewhere behind a link stays linked; the file it
// leads to gets the hooks.
TEST(MemSetup, WritesThroughALinkedSettingsFile) {
  TempDir dir;
  const fs::path kept = dir.write("dotfiles/claude.json", R"j({"model": "opus"})j");
  fs::create_directories(dir.path() / ".claude");
  fs::create_symlink(kept, dir.path() / ".claude" / "settings.json");
  const RunResult r = run_orv({"mem", "setup"}, in_project(dir.path()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".claude" / "settings.json"));
  const json settings = parsed(read_file(kept));
  EXPECT_EQ(settings.at("model"), "opus");
  EXPECT_EQ(orv_commands(settings, "SessionEnd").size(), 1u);
}

TEST(MemSetup, RefusesAFileThatIsNotAnObject) {
  for (const std::string before : {"[\"not\", \"an object\"]\n", "{\"hooks\": tru"}) {
    TempDir dir;
    const fs::path file = dir.write(".claude/settings.json", before);
    const RunResult r = run_orv({"mem", "setup"}, in_project(dir.path()));
    EXPECT_EQ(r.code, 1) << before;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + file.string() + " is not a JSON object; left it unchanged\n");
    EXPECT_EQ(read_file(file), before);
  }
}

// The install root stands inside double quotes: a space keeps it one
// argument, and a quote, a command substitution or a backtick in its name
// never leave them.
TEST(MemSetup, SessionStartEntersAHostileRootAndRunsNothingElse) {
  TempDir dir;
  const fs::path root = dir.path() / "my proj\"$(touch canary)`touch canary2`";
  fs::create_directories(root);
  const fs::path log = dir.path() / "hook.log";
  executable(dir, root.lexically_relative(dir.path()) / "orv-hook-bin",
             "#!/bin/sh\necho \"$(pwd) $*\" >> '" + log.string() + "'\n");
  const RunResult r = run_orv({"mem", "setup"}, in_project(root));
  ASSERT_EQ(r.code, 0) << r.err;

  const json settings = parsed(read_file(root / ".claude" / "settings.json"));
  const std::vector<std::string> commands = orv_commands(settings, "SessionStart");
  ASSERT_EQ(commands.size(), 1u);
  ASSERT_TRUE(commands[0].ends_with(kSessionStartTail)) << commands[0];

  const fs::path elsewhere = dir.path() / "shell";
  fs::create_directories(elsewhere);
  process::SpawnOptions sh;
  sh.argv = {"sh", "-c", commands[0]};
  sh.cwd = elsewhere;
  sh.out = process::Stdio::pipe;
  sh.err = process::Stdio::pipe;
  auto ran = process::run(sh);
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_TRUE(ran->status.success()) << ran->err;
  EXPECT_EQ(read_file(log), root.string() + " ensure\n" + root.string() + " context\n");
  for (const fs::path& folder : {dir.path(), root, elsewhere}) {
    EXPECT_FALSE(fs::exists(folder / "canary")) << folder;
    EXPECT_FALSE(fs::exists(folder / "canary2")) << folder;
  }

  // Moved away, the hook prints its hint and still ends with 0.
  const fs::path moved = dir.path() / "moved";
  fs::rename(root, moved);
  ran = process::run(sh);
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_TRUE(ran->status.success());
  EXPECT_EQ(ran->err, "[orv] hook: install not found at " + root.string() +
                          " — the folder was moved or renamed. Re-run: orv-core mem setup\n");
}

TEST(MemSetup, GlobalWritesToTheHomeFolderAndHintsGlobal) {
  TempDir dir, home;
  RunOptions o = in_project(dir.path());
  o.env.push_back({"HOME", home.path().string()});
  const RunResult r = run_orv({"mem", "setup", "--global"}, o);
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path file = home.path() / ".claude" / "settings.json";
  EXPECT_EQ(r.out, "Wrote " + file.string() + " with orv memory hooks\n");
  EXPECT_FALSE(fs::exists(dir.path() / ".claude"));
  const json settings = parsed(read_file(file));
  for (const char* event : {"SessionStart", "UserPromptSubmit", "SessionEnd"}) {
    const std::vector<std::string> commands = orv_commands(settings, event);
    ASSERT_EQ(commands.size(), 1u) << event;
    EXPECT_NE(commands[0].find("Re-run: orv-core mem setup --global\" >&2; exit 0; }"),
              std::string::npos);
    EXPECT_NE(commands[0].find("re-run: orv-core mem setup --global\" >&2; exit 0; }"),
              std::string::npos);
    EXPECT_EQ(commands[0].find("mem setup\""), std::string::npos);
  }
}

TEST(MemSetup, VscodeRunsTheEditorsInstall) {
  TempDir dir;
  const fs::path args = dir.path() / "code-args";
  executable(dir, "bin/code", "#!/bin/sh\necho \"$@\" > '" + args.string() + "'\nexit 3\n");
  RunOptions o = in_project(dir.path());
  o.env.push_back({"PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin"});
  const RunResult r = run_orv({"mem", "setup", "--vscode"}, o);
  EXPECT_EQ(r.code, 0) << r.err;  // its failure is ignored
  EXPECT_EQ(r.out, "Wrote " + (dir.path() / ".claude" / "settings.json").string() +
                       " with orv memory hooks\n");
  EXPECT_EQ(read_file(args), "--install-extension anthropic.claude-code\n");
}

TEST(MemSetup, WorkspaceFolderIsCreatedAndSeeded) {
  TempDir dir;
  const fs::path ws = dir.path() / "new" / "ws";
  const RunResult r = run_orv({"mem", "setup", "--workspace", ws.string()}, in_project(dir.path()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Workspace ready: " + ws.string() + "\n");
  EXPECT_TRUE(fs::is_directory(ws / "memory"));
  EXPECT_EQ(mode_of(ws / ".orv"), 0700u);
  EXPECT_NE(read_file(ws / "memory.toml").find("root = \"./.orv/workspace\"\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / ".claude"));
}

TEST(Bootstrap, SeedsOnceAndSaysSoAfterwards) {
  TempDir dir;
  const RunOptions o = in_project(dir.path());
  const fs::path ws = dir.path() / ".orv" / "workspace";
  const std::string head = "Workspace: " + ws.string() + "\n";
  const std::string tip =
      "Tip: Set ORV_MEMORY_ROOT=" + ws.string() + " to use this workspace explicitly.\n";
  const std::string created =
      "Created 1 file(s). MEMORY.md, TOOLS.md and HEARTBEAT.md are written by the daemon within a "
      "minute of "
      "its first start.\n";

  RunResult r = run_orv({"bootstrap"}, o);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, head + created + tip);
  const std::string seeded = read_file(ws / "memory.toml");
  dir.write(".orv/workspace/memory.toml", seeded + "# mine\n");

  r = run_orv({"bootstrap"}, o);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, head + "Nothing to seed — the workspace already has its configuration.\n" + tip);
  EXPECT_EQ(read_file(ws / "memory.toml"), seeded + "# mine\n");

  fs::remove(ws / "memory.toml");
  r = run_orv({"bootstrap"}, o);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, head + created + tip);

  // A named folder is seeded instead.
  const fs::path other = dir.path() / "other";
  r = run_orv({"bootstrap", "--workspace", other.string()}, o);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Workspace: " + other.string() + "\n" + created + "Tip: Set ORV_MEMORY_ROOT=" +
                       other.string() + " to use this workspace explicitly.\n");
  EXPECT_TRUE(fs::is_directory(other / "memory"));
}

}  // namespace
}  // namespace orv::testing
