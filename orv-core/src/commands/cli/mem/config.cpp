/*
 * Gathers where memory's settings come from and prints them as lines. The command loads the
 * settings, counts running processes through pgrep and puts both into a ConfigFacts, which
 * config_text turns into text without touching the system, so the wording can be tested with
 * made-up values.
 */
#include "cli/mem/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "config/memory_config.h"
#include "process/bounded_run.h"
#include "project/output.h"
#include "util/text.h"

namespace orv::cli::mem {

namespace memory_config = config::memory_config;

std::string config_text(const ConfigFacts& facts) {
  std::string out = facts.config_path
                        ? fmt::format("config_path: {}\n", util::path_text(*facts.config_path))
                        : std::string("config_path: (none \u2014 using defaults)\n");
  out += fmt::format("extraction_provider: {}\n", facts.extraction_provider);
  out += fmt::format("workspace_root: {}\n", util::path_text(facts.workspace_root));
  out += fmt::format("memory_db: {}\n", util::path_text(facts.memory_db));
  // A count of 0 is printed; the line is left out only when there is no count.
  if (facts.active_processes) out += fmt::format("active_processes: {}\n", *facts.active_processes);
  return out;
}

std::optional<std::size_t> count_running_cores() {
  process::SpawnOptions options;
  // With -x the whole process name must match, so a longer name that merely contains orv-core is
  // not counted.
  options.argv = {"pgrep", "-x", "orv-core"};
  options.in = process::Stdio::null;
  auto run = process::run_bounded(std::move(options), process::RunLimits{.time_limit = std::chrono::seconds(5)});
  if (!run) return std::nullopt;
  return static_cast<std::size_t>(std::count(run->out.begin(), run->out.end(), '\n'));
}

Status config(const std::filesystem::path& memory_db) {
  auto loaded = memory_config::MemoryConfig::load();
  // A failed load is dropped on purpose: the report then shows the values that default settings
  // give.
  const memory_config::MemoryConfig settings = loaded ? *std::move(loaded) : memory_config::MemoryConfig{};
  const ConfigFacts facts{
      .config_path = memory_config::memory_toml_path(),
      .extraction_provider = memory_config::extractor_provider(settings),
      .workspace_root = memory_config::workspace_root(settings),
      .memory_db = memory_db,
      .active_processes = count_running_cores(),
  };
  project::print_text(config_text(facts));
  return {};
}

}  // namespace orv::cli::mem
