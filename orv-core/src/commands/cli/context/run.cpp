// The `context` command; see run.h.
#include "cli/context/run.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "agents/outbox.h"
#include "brain/presence.h"
#include "cli/context/hook_memories.h"
#include "cli/stdin_reader.h"
#include "config/memory_config.h"
#include "db/database.h"
#include "memory/search_result.h"
#include "memory/sync.h"
#include "memory_cache/search_with_cache.h"
#include "project/output.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"
#include "workspace_loader/workspace_loader.h"

namespace orv::cli::context {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPerFileLimit = 20000;
constexpr std::size_t kTotalLimit = 24000;
constexpr std::size_t kMemoryLimit = 5;

constexpr std::string_view kMemoryFiles =
    "### Memory Files\n"
    "For deeper context in long sessions, read these files:\n"
    "- `.orv/workspace/MEMORY.md` \u2014 curated long-term memory\n"
    "- `.orv/workspace/USER.md` \u2014 user preferences and context\n"
    "- `.orv/workspace/SOUL.md` \u2014 identity and behavior guidelines\n";

Result<std::vector<memory::SearchResult>> search(db::Database& memory, const brain::Presence& presence,
                                                 std::string_view prompt) {
  return memory_cache::search_with_cache(memory, nullptr, presence, prompt, kMemoryLimit, std::nullopt,
                                         std::nullopt);
}

// The text of a hit up to its first line break, a carriage return before
// it dropped.
std::string_view first_line(std::string_view text) {
  const auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// On a fresh install memory.db holds no chunk yet: one sync pass over the
// workspace fills it before the first search, through a read-write handle
// kept for that pass alone. Failures leave the search to what is there. A
// workspace without a memory folder has nothing to index, so the pass (and
// its notice on every hook call) is skipped.
void fill_index_on_first_use(std::shared_ptr<db::Database>& memory, const fs::path& memory_db_path,
                             const fs::path& workspace) {
  if (memory)
    if (auto count = memory->count_memory_chunks(); count && *count > 0) return;
  std::error_code ec;
  if (!fs::is_directory(workspace / "memory", ec)) return;
  {
    auto writer = db::Database::new_memory(util::path_text(memory_db_path));
    if (!writer) return;
    (void)memory::sync::sync_workspace(**writer, workspace);
  }
  if (!memory)
    if (auto reader = db::Database::open_immutable(util::path_text(memory_db_path))) memory = std::move(*reader);
}

std::string workspace_and_presence(const std::string& rendered, const brain::Presence& presence) {
  return new_block() + rendered + "### Presence\n" + location_lines(presence) + "\n\n";
}

Result<std::string> memories_only_block(db::Database* memory, const brain::Presence& presence,
                                        const std::optional<std::string>& prompt, const fs::path& cwd) {
  std::string out;
  if (memory && prompt && !prompt->empty()) {
    auto hits = search(*memory, presence, *prompt);
    if (!hits) return fail(hits.error());
    if (!hits->empty()) {
      out += "### Relevant Memories\n";
      bool fenced = false;
      for (const auto& hit : *hits) out += memory_line(hit, util::trim(hit.text), fenced);
      out += "\n";
      if (fenced) out += std::string(untrusted_rules()) + "\n\n";
    }
  }
  if (auto entry = agent::read_outbox(cwd, insight_ttl_secs())) out += "### orv Agent\n" + *entry + "\n\n";
  out += kMemoryFiles;
  return out;
}

}  // namespace

std::string location_lines(const brain::Presence& presence) {
  std::string out = "- Directory: " + presence.cwd;
  const auto add = [&](std::string_view label, const std::optional<std::string>& value) {
    if (value && !value->empty()) out += "\n- " + std::string(label) + ": " + *value;
  };
  add("Branch", presence.git_branch);
  add("Project", presence.project_name);
  add("Activity", presence.activity_type);
  return out;
}

std::string new_block() { return "## Context\n\n"; }

std::optional<std::string> prompt_from_input(const std::optional<std::string>& given, const std::string& input) {
  auto parsed = util::parse_json(input);
  if (!parsed) return given;
  if (parsed->is_object()) {
    const auto it = parsed->find("prompt");
    if (it != parsed->end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

Result<std::string> answer_text(const std::string& block, bool json) {
  if (!json) return block;
  try {
    return nlohmann::json{{"additional_context", block}}.dump();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<std::string> base_block() {
  auto rendered = workspace_loader::render_context({workspace_loader::workspace_dir(), kPerFileLimit, kTotalLimit});
  if (!rendered) return fail(rendered.error());
  auto presence = brain::Presence::detect(working_folder());
  if (!presence) return fail(presence.error());
  return workspace_and_presence(*rendered, *presence);
}

Status run(const ContextRequest& request, std::shared_ptr<db::Database> memory, const fs::path& memory_db_path) {
  std::optional<std::string> prompt = request.prompt;
  if (request.read_stdin) prompt = prompt_from_input(prompt, read_stdin_with_limit(std::chrono::seconds(5)));

  const fs::path workspace = workspace_loader::workspace_dir();
  const fs::path cwd = working_folder();
  auto presence = brain::Presence::detect(cwd);
  if (!presence) return fail(presence.error());

  std::string block;
  if (request.memories_only) {
    auto text = memories_only_block(memory.get(), *presence, prompt, cwd);
    if (!text) return fail(text.error());
    block = std::move(*text);
  } else {
    auto rendered = workspace_loader::render_context({workspace, kPerFileLimit, kTotalLimit});
    if (!rendered) return fail(rendered.error());
    if (!request.base_only) fill_index_on_first_use(memory, memory_db_path, workspace);
    block = workspace_and_presence(*rendered, *presence);
    if (!request.base_only && memory && prompt && !prompt->empty()) {
      auto hits = search(*memory, *presence, *prompt);
      if (!hits) return fail(hits.error());
      if (!hits->empty()) {
        block += "### Relevant Memories (prompt-targeted)\n";
        bool fenced = false;
        for (const auto& hit : *hits) block += memory_line(hit, util::trim(first_line(hit.text)), fenced);
        if (fenced) block += "\n" + std::string(untrusted_rules()) + "\n";
      }
    }
  }

  auto answer = answer_text(block, request.json);
  if (!answer) return fail(answer.error());
  project::print_text(*answer);
  return {};
}

}  // namespace orv::cli::context
