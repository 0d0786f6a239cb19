// What the promotion passes share: the switch that retires them, the LLM
// curator that picks durable items from daily memory text, the heuristic
// that stands in when the curator fails, and the writing of one dated
// section into MEMORY.md's managed block with its summary line.
//
// The passes are retired because the daemon renders MEMORY.md from memory.db
// and overwrites whatever they write; they run only when
// ORV_ALLOW_RETIRED_MEMORY_PROMOTE allows them. Not synchronised: the passes
// take no lock, the last whole-file write wins.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory_flush/auto_memory_doc.h"
#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}
namespace orv::memory::search {
struct PromotionMeasures;
}

namespace orv::memory_flush {

// True only when ORV_ALLOW_RETIRED_MEMORY_PROMOTE is exactly "1", "yes" or
// "true" (case-sensitive).
bool allow_retired_promote();

// "`<command>` is retired. MEMORY.md is rendered from memory.db ..." for
// "mem promote-micro", "mem promote" or "mem compact".
std::string retired_message(std::string_view command);

// The curator's system prompt.
std::string_view curator_system_prompt();

// Asks the LLM which items of `daily_text` deserve a place in MEMORY.md
// (`current_memory` is what it holds already). The LLM's error comes back
// unchanged.
Result<std::vector<std::string>> curator_prompt(const config::memory_config::MemoryConfig& config,
                                                std::string_view current_memory,
                                                std::string_view daily_text);

// The items of a curator reply: none for "NONE" or a blank reply; else each
// line trimmed, leading '-' then '*' removed, trimmed again, kept when longer
// than 10 bytes.
std::vector<std::string> parse_curator_reply(std::string_view reply);

// The heuristic pick over daily text: lines cleaned as above, kept when
// longer than 15 bytes and starting with "Decision:", "Preference:", "User
// prefers:", "Always:", "Never:" or "Important:".
std::vector<std::string> heuristic_items(std::string_view daily_text);

// head, "\n", body, "\n", tail: what the curator and the selection compare
// new items with.
std::string current_memory_text(const AutoMemoryDoc& doc);

// What the curator gave a pass: its items, or the heuristic's when the LLM
// failed otherwise (the warning printed, ORV_MEMORY_EXTRACTOR_BACKEND set to
// "heuristic"), or, for a rate- or usage-limited provider, no items and the
// error's message. `pass` names the warning's prefix ("promote-micro").
struct Curated {
  std::vector<std::string> items;
  bool heuristic = false;
  std::optional<std::string> limited;
};
Curated curate(const config::memory_config::MemoryConfig& config, std::string_view current_memory,
               std::string_view daily_text, std::string_view pass);

// The measures the promotion selection ranks items with: compaction's word
// overlap and importance weight, the embedding duplicate test and
// ORV_MEMORY_TOP_K.
memory::search::PromotionMeasures promotion_measures();

// MEMORY.md as a pass found it.
struct MemoryFile {
  std::filesystem::path path;
  std::string text;    // as read; empty when missing or unreadable
  AutoMemoryDoc doc;   // parsed
  bool migration = false;  // rendering `doc` differs from `text`
};

// Reads and parses <workspace>/MEMORY.md; never fails.
MemoryFile read_memory_file(const std::filesystem::path& workspace);

// Writes MEMORY.md whole through a temporary file and a rename.
Status write_memory_file(const MemoryFile& file, std::string_view text);

// The counters of one promotion run's summary line.
struct PromotionSummary {
  std::size_t daily_bytes = 0;
  std::size_t delta_bytes = 0;
  std::size_t llm_returned = 0;
  bool heuristic = false;
  std::size_t deduped = 0;
  std::size_t wrote = 0;
  bool migration = false;
  std::string action;
};

// "[orv-mem <mode>] daily_bytes=… action=…\n"
std::string summary_line(std::string_view mode, const PromotionSummary& summary);

// How a pass tells whether its heading is in the block already.
enum class HeadingMatch {
  Anywhere,   // the body contains the heading text
  WholeLine,  // some body line is exactly the heading
};

// The shared result-writing steps once the items are known: with no items,
// or none left after selection, or this run's heading present already, the
// rendering is written only when `file.migration` (action "migration-only",
// else "noop:no-llm-items", "noop:all-dups", "noop:idempotent"); otherwise
// "## Promoted <stamp>" and the selected items are appended to the block
// (action "appended"). Sets action, deduped and wrote of `summary`; a failed
// write is the error.
Status write_promotion(MemoryFile& file, const std::vector<std::string>& items,
                       std::string_view stamp, HeadingMatch match, PromotionSummary& summary);

}  // namespace orv::memory_flush
