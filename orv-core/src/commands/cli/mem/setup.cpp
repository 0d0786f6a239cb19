// Hook settings, the editor extension and workspace seeding; see setup.h.
#include "cli/mem/setup.h"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <utility>

#include "config/home_paths.h"
#include "process/bounded_run.h"
#include "project/output.h"
#include "util/atomic_write.h"
#include "util/errctx.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/private_dir.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What tells one of our hook entries from the person's own.
constexpr std::string_view kHookProgram = "orv-hook-bin";

// Installs the hooks into a settings.json and prepares workspace folders. `setup` takes one of two
// roads: with a workspace it makes the folders and seeds them, otherwise it writes the hooks and
// may install the editor extension. For the hooks, the current file is read, `merge_hook_settings`
// computes the complete new text without touching the disk, and only then is the file replaced, so
// a refused merge changes nothing. Both roads can be run again: our old hook entries are taken out
// before new ones go in, and seed files that exist are kept.
struct HookEvent {
  std::string_view name;
  std::string_view command;  // after the common prefix
  int timeout_secs;
  bool async;
};

// Each command starts with "; " because it is appended straight to the prefix, which ends in a
// closing brace. Each must also contain `kHookProgram`, or a later run would not know the entry as
// ours and would add a second one.
constexpr std::array<HookEvent, 3> kHookEvents{{
    {"SessionStart", "; ./orv-hook-bin ensure && ./orv-hook-bin context 2>/dev/null", 15, false},
    {"UserPromptSubmit", "; ./orv-hook-bin sock prompt 2>/dev/null", 15, false},
    {"SessionEnd", "; ./orv-hook-bin sock flush 2>/dev/null", 120, true},
}};

// The text tells its reader that the values are the defaults, so a default changed in the program
// has to change here too. It reaches new workspaces only, since an existing memory.toml is not
// replaced.
constexpr std::string_view kDefaultMemoryToml =
    R"(# orv memory settings. Every value below is the default; change what you need.

[workspace]
# The folder of the standing context files (MEMORY.md, TOOLS.md, HEARTBEAT.md)
# and the memory/ notes. ORV_MEMORY_ROOT names another folder explicitly.
root = "./.orv/workspace"

[extraction]
# Which LLM turns conversations into memories. "auto" uses the LLM selected in
# the gateway's settings; the others are "anthropic", "claude" (the Claude
# command-line program), "ollama" (a local model), "script" and the
# OpenAI-compatible providers. ORV_MEMORY_EXTRACTION_PROVIDER overrides this.
provider = "auto"
# Caps the LLM calls of the "llm:" extractor patterns of extractors.toml for
# one query.
max_llm_extractions_per_query = 3

[extraction.claude]
# The model the Claude command-line program runs. Unset, it falls back to the
# CLI_MODEL variable, then to "sonnet".
# model = "sonnet"

[extraction.ollama]
# A local Ollama server (port 11434). Its default model is "smollm2:360m";
# "qwen2.5:3b-instruct" extracts noticeably better if the machine can run it.
# model = "qwen2.5:3b-instruct"
# base_url = "http://localhost:11434"

[agent]
# The autonomous agent layer: it observes prompts, thinks with an LLM and
# injects insights into later prompts.
enabled = true
poll_interval_secs = 10
cooldown_secs = 30
max_llm_calls_per_hour = 10
insight_ttl_secs = 120

[daemon]
flush_interval_secs = 300
# Unload the embedding and reranking models after this many idle seconds.
# ORV_MEMORY_MODEL_IDLE_SECS overrides; 0 keeps them loaded.
model_idle_secs = 120
# The reranking model: "bge-base" (default), "jina-turbo" or "bge-v2-m3".
# rerank_model = "bge-base"
# "on" (default) reranks search results; "off" keeps the fused order alone.
# reranker = "on"
# The live extraction cycle's period. ORV_EXTRACT_INTERVAL_SECS overrides;
# the floor is 10 seconds.
extract_interval_secs = 60
)";

// Both views must outlive the program's use of the table; here they refer to string literals.
struct SeedFile {
  std::string_view name;
  std::string_view content;
};

constexpr std::array<SeedFile, 1> kSeedFiles{{{"memory.toml", kDefaultMemoryToml}}};

// Used only while merging, before anything is written, which is what makes the wording true.
Error left_unchanged(std::string_view file_name, std::string_view what) {
  return Error(fmt::format("{} {}; left it unchanged", file_name, what));
}

bool runs_hook_program(const json& hook) {
  if (!hook.is_object()) return false;
  const auto command = hook.find("command");
  // The name may stand anywhere in the command, so entries written for another install folder or
  // with other arguments are found as well.
  return command != hook.end() && command->is_string() &&
         command->get_ref<const std::string&>().find(kHookProgram) != std::string::npos;
}

// Drops every hook entry that runs orv-hook-bin from the event's matcher
// groups, and the groups that held nothing else.
void drop_own_hooks(json& groups) {
  // Erasing returns the next position, so the iterator advances only when nothing was erased.
  for (auto group = groups.begin(); group != groups.end();) {
    // A group of an unexpected shape cannot be ours and is passed over as it is.
    if (!group->is_object() || !group->contains("hooks") || !(*group)["hooks"].is_array()) {
      ++group;
      continue;
    }
    json& hooks = (*group)["hooks"];
    // The size before tells a group we emptied from one that was empty already. A group holding
    // our hook and one of the person's keeps the latter; a group with ours alone goes; a group
    // that was [] from the start stays.
    const std::size_t before = hooks.size();
    for (auto hook = hooks.begin(); hook != hooks.end();) {
      if (runs_hook_program(*hook))
        hook = hooks.erase(hook);
      else
        ++hook;
    }
    if (hooks.empty() && before > 0)
      group = groups.erase(group);
    else
      ++group;
  }
}

Status create_folders(const fs::path& folder) {
  // A folder that already exists is not an error, so repeated runs pass.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error(ec.message()).context("create " + util::path_text(folder)));
  return {};
}

Status create_private(const fs::path& folder) {
  if (const std::error_code ec = util::create_private_dir(folder))
    return fail(Error(ec.message()).context("create " + util::path_text(folder)));
  return {};
}

// The settings file's current text; none when there is no file.
Result<std::optional<std::string>> current_settings(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Only a missing file counts as none. Any other trouble, such as a file without read permission,
  // goes on to the read and fails there, so existing settings are not mistaken for absent ones and
  // overwritten.
  if (status.type() == fs::file_type::not_found) return std::optional<std::string>();
  auto text = errctx::with_context(util::read_file(path), [&] { return errctx::read(path); });
  if (!text) return fail(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// Global hooks go under the home folder, the others under the folder the command was started in.
Status write_hook_settings(bool global, const fs::path& install_root) {
  fs::path base;
  if (global) {
    const auto home = config::home_text();
    if (!home) return fail("No home dir");
    base = *home;
  } else {
    std::error_code ec;
    base = fs::current_path(ec);
    if (ec) return fail(Error(ec.message()).context("read the working folder"));
  }
  if (auto made = create_folders(base / ".claude"); !made) return made;

  const fs::path path = base / ".claude" / "settings.json";
  auto existing = current_settings(path);
  if (!existing) return fail(std::move(existing.error()));
  // The file's path is passed along only to be named in an error; the merge opens nothing.
  auto text =
      merge_hook_settings(*existing, util::path_text(install_root), global, util::path_text(path));
  if (!text) return fail(std::move(text.error()));
  // A settings file kept elsewhere behind a link (a dotfiles folder, say)
  // stays linked: the file it leads to is the one replaced.
  if (auto written = util::write_file_atomically(path, *text, {.keep_link = true}); !written)
    return written;
  project::print_line("Wrote " + util::path_text(path) + " with orv memory hooks");
  return {};
}

}  // namespace

std::string shell_double_quote_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // These four keep a special meaning inside double quotes in the shell. A folder named a$b
    // becomes a\$b; without the backslash the shell would put in the value of a variable.
    if (c == '\\' || c == '"' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Builds the shell text that enters the install folder and checks the program before a hook runs.
// When either fails it explains on standard error and exits with 0, so a moved install does not
// turn into a failing hook. The groups use braces, not parentheses, because an exit in parentheses
// would leave only a subshell and the command after it would still run.
std::string hook_command_prefix(std::string_view install_root, bool global) {
  const std::string root = shell_double_quote_escaped(install_root);
  // The repair command shown to the person must target the same settings file, so it repeats the
  // flag.
  const std::string_view suffix = global ? " --global" : "";
  // The root stands in double quotes in all its places, the messages included, so the one escaped
  // form fits each. Doubled braces are how the format string writes single ones.
  return fmt::format(
      "cd \"{0}\" 2>/dev/null || {{ echo \"[orv] hook: install not found at {0} — the folder was "
      "moved or renamed. Re-run: orv-core mem setup{1}\" >&2; exit 0; }}; [ -x ./orv-hook-bin ] || "
      "{{ echo \"[orv] hook: orv-hook-bin missing in {0} — re-run: orv-core mem setup{1}\" >&2; "
      "exit "
      "0; }}",
      root, suffix);
}

Result<std::string> merge_hook_settings(const std::optional<std::string>& existing,
                                        std::string_view install_root, bool global,
                                        std::string_view file_name) {
  // Without a file the merge starts from an empty object and ends with our hooks alone.
  json settings = json::object();
  if (existing) {
    auto parsed = util::parse_json(*existing);
    // Text that does not parse is refused and not replaced, because it may be the person's
    // settings with a small slip in it.
    if (!parsed || !parsed->is_object())
      return fail(left_unchanged(file_name, "is not a JSON object"));
    settings = std::move(*parsed);
  }
  // Indexing adds a null member when there is none, so an absent "hooks" and an explicit null are
  // treated alike.
  json& hooks = settings["hooks"];
  if (hooks.is_null()) hooks = json::object();
  if (!hooks.is_object())
    return fail(left_unchanged(file_name, "has a \"hooks\" member that is not an object"));
  // Every event is checked before the first one is changed; the dropping and appending below rely
  // on arrays.
  for (auto& [event, groups] : hooks.items()) {
    if (!groups.is_array())
      return fail(left_unchanged(file_name,
                                 fmt::format("has hooks of \"{}\" that are not an array", event)));
  }

  // Walks all events, not just those in `kHookEvents`, so an entry of ours under an event the
  // table no longer lists is removed too. An event is erased only if this emptied it.
  for (auto event = hooks.begin(); event != hooks.end();) {
    const std::size_t before = event->size();
    drop_own_hooks(*event);
    if (event->empty() && before > 0)
      event = hooks.erase(event);
    else
      ++event;
  }

  const std::string prefix = hook_command_prefix(install_root, global);
  for (const HookEvent& e : kHookEvents) {
    json hook = {{"type", "command"},
                 {"command", prefix + std::string(e.command)},
                 {"timeout", e.timeout_secs}};
    if (e.async) hook["async"] = true;
    // Indexing gives null for an event not there yet, and appending turns that into an array. Our
    // group goes last, behind the person's own groups, and holds a single hook.
    hooks[std::string(e.name)].push_back(json{{"hooks", json::array({std::move(hook)})}});
  }
  // Members that are not ours keep their values, but the library writes keys in sorted order, so
  // the layout of the person's file may change.
  return settings.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string_view default_memory_toml() { return kDefaultMemoryToml; }

Result<std::size_t> seed_workspace(const fs::path& folder) {
  // The state folder holds the person's memory: owner-only when we make it.
  if (const fs::path parent = folder.parent_path(); parent.filename() == ".orv") {
    if (auto made = create_private(parent); !made) return fail(std::move(made.error()));
  }
  // Creates `folder` itself on the way, which the seed files below need.
  if (auto made = create_folders(folder / "memory"); !made) return fail(std::move(made.error()));
  std::size_t written = 0;
  for (const SeedFile& seed : kSeedFiles) {
    const fs::path path = folder / seed.name;
    std::error_code ec;
    (void)fs::status(path, ec);
    // A missing file is reported through `ec`, so no error means something already has this name,
    // and it is left alone.
    if (!ec) continue;
    // Written aside and linked into place, so it never replaces a file that
    // appeared meanwhile.
    auto created = util::create_file_atomically(path, seed.content);
    if (!created) return fail(std::move(created.error()));
    // False means that another process created the file after the check above; it is kept and not
    // counted.
    if (*created) ++written;
  }
  return written;
}

// A workspace request ends after seeding: no hooks are written, and the `global` and `vscode`
// options have no effect on it.
Status setup(const SetupOptions& options, const fs::path& install_root) {
  if (options.workspace) {
    const fs::path& folder = *options.workspace;
    if (auto made = create_folders(folder / "memory"); !made) return made;
    // `seed_workspace` looks only at a parent named .orv; here the state folder lies inside the
    // workspace and is made separately.
    if (auto made = create_private(folder / ".orv"); !made) return made;
    if (auto seeded = seed_workspace(folder); !seeded) return fail(std::move(seeded.error()));
    project::print_line("Workspace ready: " + util::path_text(folder));
    return {};
  }
  // The extension is tried only after the hooks are in place, and its outcome does not change the
  // returned status.
  if (auto written = write_hook_settings(options.global, install_root); !written) return written;
  if (options.vscode) install_editor_extension();
  return {};
}

Status seed_templates(const fs::path& folder) {
  const std::string shown = util::path_text(folder);
  project::print_line("Workspace: " + shown);
  auto written = seed_workspace(folder);
  if (!written) return fail(std::move(written.error()));
  // Zero is a normal result: the configuration was there before, and running again is harmless to
  // it.
  if (*written > 0) {
    project::print_line(
        fmt::format("Created {} file(s). MEMORY.md, TOOLS.md and HEARTBEAT.md are written by the "
                    "daemon within a "
                    "minute of its first start.",
                    *written));
  } else {
    project::print_line("Nothing to seed — the workspace already has its configuration.");
  }
  project::print_line("Tip: Set ORV_MEMORY_ROOT=" + shown + " to use this workspace explicitly.");
  return {};
}

// A best-effort step that returns nothing: if the `code` program is missing, fails or runs too
// long, setup still succeeds.
void install_editor_extension(std::chrono::milliseconds limit) {
  process::SpawnOptions options;
  options.argv = {"code", "--install-extension", "anthropic.claude-code"};
  // With no input to read, the program cannot sit waiting for an answer to a prompt.
  options.in = process::Stdio::null;
  options.register_child = true;
  // Past the limit its whole process group is ended; what it printed is
  // not ours to show.
  (void)process::run_bounded(std::move(options), {.time_limit = limit, .stream_cap = 64 * 1024});
}

}  // namespace orv::cli::mem
