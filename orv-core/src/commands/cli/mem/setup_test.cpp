// The hook settings text and its merge into a person's file, the seeded
// memory.toml, workspace seeding in a temporary folder and the time limit of
// the editor extension install.
#include "cli/mem/setup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "config/memory_config.h"
#include "config/toml_record.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Text that does not parse is recorded as a failure but does not stop the test here: the caller
// gets a null value, on which a later at() throws.
json parsed(const std::string& text) {
  auto value = util::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json();
}

// Keeps the permission bits together with set-user-ID, set-group-ID and sticky, and masks out the
// file type, so results compare with plain octal such as 0700.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Inside double quotes a POSIX shell still acts on the backslash, the quote, the dollar sign and
// the backtick. An apostrophe is literal there, so a backslash before it would show up in the
// path; blanks and non-ASCII bytes need nothing either.
TEST(HookCommand, ShellEscapesOnlyWhatDoubleQuotesExpand) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"/opt/orv", "/opt/orv"}, {"/a b/c", "/a b/c"},
      {"a\"b", "a\\\"b"},       {"$(touch x)", "\\$(touch x)"},
      {"`id`", "\\`id\\`"},     {"a\\b", "a\\\\b"},
      {"it's", "it's"},         {"é—", "é—"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_double_quote_escaped(c.in), c.out) << c.in;
}

// The prefix has two guards, the cd and the -x check, and each ends in exit 0 with its own hint.
// The whole text is compared, since the shell runs it exactly as written.
TEST(HookCommand, PrefixEntersTheRootAndHintsTheRerun) {
  EXPECT_EQ(
      hook_command_prefix("/opt/orv", false),
      "cd \"/opt/orv\" 2>/dev/null || { echo \"[orv] hook: install not found at /opt/orv — the "
      "folder was moved or renamed. Re-run: orv-core mem setup\" >&2; exit 0; }; [ -x "
      "./orv-hook-bin ] || { echo \"[orv] hook: orv-hook-bin missing in /opt/orv — re-run: "
      "orv-core mem setup\" >&2; exit 0; }");
  // This root holds a quote and a dollar sign. It appears three times, in the cd and in both echo
  // texts, and must be escaped in each, or the quote would end the string early.
  const std::string global = hook_command_prefix("/r\"$", true);
  // rfind with position 0 can match only at the start, so this is a "starts with" test.
  EXPECT_EQ(global.rfind("cd \"/r\\\"\\$\" 2>/dev/null", 0), 0u) << global;
  EXPECT_NE(global.find("install not found at /r\\\"\\$ — "), std::string::npos);
  EXPECT_NE(global.find("missing in /r\\\"\\$ — "), std::string::npos);
  // The hints differ in the capital of "Re-run", so two searches are needed to show that both
  // carry --global. The closing quote pins the flag as the last word.
  EXPECT_NE(global.find("Re-run: orv-core mem setup --global\" >&2"), std::string::npos);
  EXPECT_NE(global.find("re-run: orv-core mem setup --global\" >&2"), std::string::npos);
}

// With no existing file the result holds "hooks" and nothing else.
TEST(HookSettings, FreshFileHoldsTheThreeHooksAlone) {
  auto text = merge_hook_settings(std::nullopt, "/opt/orv", false, "settings.json");
  ASSERT_TRUE(text) << text.error().chain();
  // Checked on the raw text, because indentation and the missing final newline are lost once it is
  // parsed.
  EXPECT_EQ(text->rfind("{\n  \"hooks\": {\n    \"SessionEnd\": [", 0), 0u) << *text;
  EXPECT_NE(text->back(), '\n');
  const json settings = parsed(*text);
  ASSERT_EQ(settings.size(), 1u);
  const json& hooks = settings.at("hooks");
  std::vector<std::string> events;
  // The default nlohmann object iterates in key order, so the names arrive sorted whatever order
  // they were added in.
  for (const auto& [name, groups] : hooks.items()) events.push_back(name);
  EXPECT_EQ(events, (std::vector<std::string>{"SessionEnd", "SessionStart", "UserPromptSubmit"}));

  const std::string prefix = hook_command_prefix("/opt/orv", false);
  const struct {
    const char* event;
    const char* command;
    int timeout;
    bool async;
  } expected[] = {
      {"SessionStart", "; ./orv-hook-bin ensure && ./orv-hook-bin context 2>/dev/null", 15, false},
      {"UserPromptSubmit", "; ./orv-hook-bin sock prompt 2>/dev/null", 15, false},
      {"SessionEnd", "; ./orv-hook-bin sock flush 2>/dev/null", 120, true},
  };
  for (const auto& e : expected) {
    const json& groups = hooks.at(e.event);
    // The sizes are asserted before any indexing, as operator[] on a const array does not check
    // its range.
    ASSERT_EQ(groups.size(), 1u) << e.event;
    ASSERT_EQ(groups[0].size(), 1u) << e.event;  // no matcher
    ASSERT_EQ(groups[0].at("hooks").size(), 1u) << e.event;
    const json& hook = groups[0]["hooks"][0];
    EXPECT_EQ(hook.at("type"), "command");
    EXPECT_EQ(hook.at("command"), prefix + e.command) << e.event;
    // nlohmann compares numbers across types, so 15.0 would equal 15; the integer type needs its
    // own check.
    EXPECT_TRUE(hook.at("timeout").is_number_integer());
    EXPECT_EQ(hook.at("timeout"), e.timeout) << e.event;
    // For the two hooks that block, the member must be absent, not merely false.
    EXPECT_EQ(hook.contains("async"), e.async) << e.event;
    if (e.async) {
      EXPECT_EQ(hook["async"], true);
    }
  }
}

// The input covers the cases of removal: a group mixing a foreign hook with an orv one, a group of
// orv hooks alone, an event left with nothing, an event without orv hooks and an event that was
// empty from the start.
TEST(HookSettings, MergeKeepsThePersonsSettingsAndReplacesOnlyOurs) {
  const std::string before = R"j({
    "permissions": {"allow": ["Bash(ls)"]},
    "model": "opus",
    "hooks": {
      "SessionStart": [
        {"matcher": "startup", "hooks": [{"type": "command", "command": "echo mine"},
                                         {"type": "command", "command": "cd /old; ./orv-hook-bin context"}]},
        {"hooks": [{"type": "command", "command": "cd /old && ./orv-hook-bin ensure"}]}
      ],
      "PreToolUse": [{"hooks": [{"type": "command", "command": "/old/orv-hook-bin tool"}]}],
      "Stop": [{"hooks": [{"type": "command", "command": "notify-send done"}]}],
      "Notification": []
    }
  })j";
  // The old entries name /old while the merge gets /new, so they can only be recognised by the
  // orv-hook-bin in their command, not by the install root.
  auto once = merge_hook_settings(before, "/new", false, "settings.json");
  ASSERT_TRUE(once) << once.error().chain();
  const json after = parsed(*once);
  EXPECT_EQ(after.at("permissions"), parsed(R"j({"allow": ["Bash(ls)"]})j"));
  EXPECT_EQ(after.at("model"), "opus");
  const json& hooks = after.at("hooks");
  EXPECT_FALSE(hooks.contains("PreToolUse"));  // held only an old orv hook
  // An event that was empty before the merge stays; only one emptied by the removal, like
  // PreToolUse, disappears.
  EXPECT_EQ(hooks.at("Notification"), json::array());
  EXPECT_EQ(hooks.at("Stop"),
            parsed(R"j([{"hooks": [{"type": "command", "command": "notify-send done"}]}])j"));
  const json& start = hooks.at("SessionStart");
  // Two groups came in. The mixed one survives with its foreign hook, the one with only an orv
  // hook goes, and the new group is added at the end: 2 - 1 + 1 = 2.
  ASSERT_EQ(start.size(), 2u) << start.dump();
  EXPECT_EQ(
      start[0],
      parsed(
          R"j({"matcher": "startup", "hooks": [{"type": "command", "command": "echo mine"}]})j"));
  EXPECT_EQ(start[1].at("hooks")[0].at("command"),
            hook_command_prefix("/new", false) +
                "; ./orv-hook-bin ensure && ./orv-hook-bin context 2>/dev/null");
  // These events were not in the input, so the merge has to create them.
  EXPECT_EQ(hooks.at("UserPromptSubmit").size(), 1u);
  EXPECT_EQ(hooks.at("SessionEnd").size(), 1u);

  // Running again changes nothing.
  auto twice = merge_hook_settings(*once, "/new", false, "settings.json");
  ASSERT_TRUE(twice) << twice.error().chain();
  // Compared as text, so order and layout must be stable too, not just the values.
  EXPECT_EQ(*twice, *once);
}

// An empty or blank text is refused, unlike std::nullopt: a file that exists but holds no object
// is not treated as a missing one.
TEST(HookSettings, RefusesWhatIsNotAnObjectOfHookArrays) {
  const struct {
    const char* text;
    const char* what;
  } cases[] = {
      {"", "is not a JSON object"},
      {"   ", "is not a JSON object"},
      {"{", "is not a JSON object"},
      {"[]", "is not a JSON object"},
      {"\"hooks\"", "is not a JSON object"},
      {"null", "is not a JSON object"},
      {R"j({"hooks": []})j", "has a \"hooks\" member that is not an object"},
      {R"j({"hooks": "x"})j", "has a \"hooks\" member that is not an object"},
      {R"j({"hooks": {"Stop": {"hooks": []}}})j", "has hooks of \"Stop\" that are not an array"},
  };
  for (const auto& c : cases) {
    // The name serves only for the message; the merge touches no file, so the path need not exist.
    auto merged = merge_hook_settings(std::string(c.text), "/r", false, "/h/.claude/settings.json");
    ASSERT_FALSE(merged) << c.text;
    EXPECT_EQ(merged.error().message(),
              std::string("/h/.claude/settings.json ") + c.what + "; left it unchanged")
        << c.text;
  }
}

// Reads the seeded text through the real config reader, so a template that the reader rejects or
// that drifts from the expected values fails here.
TEST(SeededConfig, ReadsAsTheDefaults) {
  using namespace config::memory_config;
  auto config = config::toml_record::from_text<MemoryConfig>(std::string(default_memory_toml()));
  ASSERT_TRUE(config) << config.error().message;
  // Asserted, not expected, because the next line dereferences the section.
  ASSERT_TRUE(config->workspace);
  EXPECT_EQ(config->workspace->root, "./.orv/workspace");
  ASSERT_TRUE(config->extraction);
  EXPECT_EQ(config->extraction->provider, "auto");
  EXPECT_EQ(config->extraction->max_llm_extractions_per_query, 3u);
  // Compared with a default-built value, so whatever the template says about this section must
  // agree with the defaults in the code.
  EXPECT_EQ(config->extraction->claude, ExtractionClaude{});
  EXPECT_EQ(config->extraction->ollama, ExtractionOllama{});
  // The seeded file must leave this section unset, as it must "bootstrap" below.
  EXPECT_FALSE(config->extraction->anthropic);
  EXPECT_EQ(config->agent, (AgentConfig{.enabled = true,
                                        .poll_interval_secs = 10,
                                        .cooldown_secs = 30,
                                        .max_llm_calls_per_hour = 10,
                                        .insight_ttl_secs = 120}));
  ASSERT_TRUE(config->daemon);
  EXPECT_EQ(config->daemon->flush_interval_secs, 300u);
  EXPECT_EQ(config->daemon->model_idle_secs, 120u);
  EXPECT_EQ(config->daemon->extract_interval_secs, 60u);
  EXPECT_EQ(config->daemon->reranker, "on");
  EXPECT_EQ(config->daemon->rerank_model, "bge-base");
  EXPECT_FALSE(config->bootstrap);
}

TEST(SeedWorkspace, WritesOnlyWhatIsMissing) {
  const orv::testing::TempDir tmp;
  const fs::path folder = tmp.path() / "p" / ".orv" / "workspace";
  // The mask belongs to the whole process, so it is put back right after the call, before an
  // assertion can leave the test.
  const mode_t old_mask = ::umask(0);
  auto first = seed_workspace(folder);
  ::umask(old_mask);
  ASSERT_TRUE(first) << first.error().chain();
  // Only files are counted, not the folders created on the way.
  EXPECT_EQ(*first, 1u);
  EXPECT_TRUE(fs::is_directory(folder / "memory"));
  EXPECT_EQ(orv::testing::read_file(folder / "memory.toml"), default_memory_toml());
  EXPECT_EQ(mode_of(tmp.path() / "p" / ".orv"), 0700u);  // even under a zero umask

  tmp.write("p/.orv/workspace/memory.toml", "# mine\n");
  auto second = seed_workspace(folder);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(*second, 0u);
  EXPECT_EQ(orv::testing::read_file(folder / "memory.toml"), "# mine\n");

  // A link at the name counts as a file, even one that leads nowhere.
  fs::remove(folder / "memory.toml");
  // fs::exists follows links and would report this name as free; writing through it would create
  // the target "nowhere", which the check below rules out.
  fs::create_symlink(tmp.path() / "nowhere", folder / "memory.toml");
  auto linked = seed_workspace(folder);
  ASSERT_TRUE(linked) << linked.error().chain();
  EXPECT_EQ(*linked, 0u);
  EXPECT_FALSE(fs::exists(tmp.path() / "nowhere"));

  // An .orv that exists already keeps its mode.
  fs::create_directories(tmp.path() / "q" / ".orv");
  // Sets the mode explicitly, so the 0755 expected below does not depend on the mask the test runs
  // under.
  fs::permissions(tmp.path() / "q" / ".orv", fs::perms(0755));
  ASSERT_TRUE(seed_workspace(tmp.path() / "q" / ".orv" / "workspace"));
  EXPECT_EQ(mode_of(tmp.path() / "q" / ".orv"), 0755u);

  // A regular file stands where a parent folder is needed, so the folders cannot be created and
  // the error must come back.
  tmp.write("file", "x");
  EXPECT_FALSE(seed_workspace(tmp.path() / "file" / "ws"));
}

TEST(EditorExtension, EndsAnInstallThatOutlastsTheLimit) {
  const orv::testing::TempDir tmp;
  const fs::path pid_file = tmp.path() / "pid";
  // exec replaces the shell with sleep under the same process number, so the number in the file is
  // that of the process the limit has to end.
  const fs::path stub =
      tmp.write("bin/code", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
  fs::permissions(stub, fs::perms(0755));
  // The stub's folder comes first so that it is found as "code"; the system folders stay because
  // the stub itself needs sleep.
  const std::string path = (tmp.path() / "bin").string() + ":/usr/bin:/bin";
  const orv::testing::ScopedEnv env("PATH", path.c_str());
  const auto start = std::chrono::steady_clock::now();
  install_editor_extension(std::chrono::milliseconds(300));
  // The bound lies well between the 300 ms limit and the stub's 30 seconds, which leaves room for
  // a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const std::string pid = orv::testing::read_file(pid_file);
  ASSERT_FALSE(pid.empty());
  // Signal 0 only probes. A process that ended but was not waited for would still be found, so a
  // failure shows it was reaped as well.
  EXPECT_NE(::kill(std::stoi(pid), 0), 0);  // ended and reaped

  // No such program at all is no failure either.
  const orv::testing::ScopedEnv empty("PATH", tmp.path().c_str());
  // PATH now names the temporary folder itself, while the stub lies in its bin/, so the lookup
  // finds nothing; returning normally is the whole check.
  install_editor_extension(std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace orv::cli::mem
