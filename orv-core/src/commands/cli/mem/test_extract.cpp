/*
 * Runs one memory extraction over a transcript and shows what comes back. The parsed turns and the
 * loaded settings go together into the extractor, and its bullets are printed with their count.
 * Settings and failures go through the error printer and bullets through the normal one, so the
 * two can be told apart.
 */
#include "cli/mem/test_extract.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "config/memory_config.h"
#include "memory_extraction/conversation.h"
#include "memory_flush/transcripts.h"
#include "project/output.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {

namespace memory_config = config::memory_config;

bool test_extract(std::string_view transcript) {
  const std::vector<nlohmann::json> turns = memory_flush::read_transcript_turns(transcript);
  auto loaded = memory_config::MemoryConfig::load();
  // A configuration that does not load is silently replaced by the defaults, so the provider
  // reported below is then the default one.
  const memory_config::MemoryConfig settings = loaded ? *std::move(loaded) : memory_config::MemoryConfig{};

  std::string said;
  if (const auto path = memory_config::memory_toml_path())
    said += fmt::format("config_path: {}\n", util::path_text(*path));
  said += fmt::format("extraction_provider: {}\n", memory_config::extractor_provider(settings));
  said += fmt::format("messages_from_stdin: {}\n", turns.size());
  // Printed before the extractor is asked, so the settings are known even when the extraction
  // fails.
  project::print_error_text(said);

  auto bullets = memory_extraction::extract_from_conversation(settings, turns, std::nullopt);
  if (!bullets) {
    project::print_error_text(fmt::format("extract error: {}\n", bullets.error().chain()));
    return false;
  }
  std::string out = fmt::format("bullets: {}\n", bullets->size());
  for (const std::string& bullet : *bullets) out += fmt::format("- {}\n", bullet);
  project::print_text(out);
  return true;
}

}  // namespace orv::cli::mem
