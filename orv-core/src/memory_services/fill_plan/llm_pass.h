// The fill plan's last pass: one completion call for every field the
// earlier passes left open. The model sees the page, a description of each
// open field and numbered lines of the person's memory ("M1", "M2", ...),
// and answers a JSON array of values; each value is checked against the
// form before it becomes a proposal. The call blocks; everything else here
// is pure. Thread-safe.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fill_plan/records.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}
namespace orv::db {
class Database;
}

namespace orv::memory::fill_plan {

// One numbered memory line of the prompt.
struct MemoryLine {
  std::string chunk_id;
  std::string text;  // one line: line feeds already replaced by spaces
  friend bool operator==(const MemoryLine&, const MemoryLine&) = default;
};

// The whole pass over `open` (the screened fields still without a proposal,
// in request order). Appends its proposals to `answer.proposals`, adds their
// ids to `proposed`, sets `answer.asked_llm` to the number of open fields
// and, when the completion call fails, `answer.llm_note` to "memory pass
// unavailable: " and the error's text. With no open field nothing is asked
// and `asked_llm` is 0. Reads memory.toml and the environment; writes
// nothing.
void llm_pass(db::Database& memory, const std::vector<FormField>& open, std::string_view host,
              std::string_view title, std::set<std::string>& proposed, FillPlanAnswer& answer);

// True when the environment variable is set to valid UTF-8 that is not blank
// after trimming.
bool env_is_set(std::string_view name);

// The provider the pass asks: ORV_FILL_PROVIDER (trimmed, lower-cased; its
// value "default" keeps the configured one), else the first provider whose
// key variable is set (ANTHROPIC_API_KEY, GROQ_API_KEY, GEMINI_API_KEY or
// GOOGLE_API_KEY, OPENAI_API_KEY), else the configured one. A chosen name
// replaces the extraction section's provider, or makes a section of that
// provider with every other setting at its default.
void choose_fill_provider(config::memory_config::MemoryConfig& config);

// The memory lines: the identity memories, then up to three search hits for
// each of the first six open fields that have no kind and no options (label
// longer than 2 bytes; query "user's " + label), every chunk once, at most 45.
std::vector<MemoryLine> memory_lines(db::Database& memory, const std::vector<FormField>& open);

// The user text of the call (page, field descriptions, memory lines); the
// system text is kFillSystemText.
std::string fill_prompt(std::string_view host, std::string_view title,
                        const std::vector<FormField>& open, const std::vector<MemoryLine>& lines);
extern const std::string_view kFillSystemText;

// The JSON array from the answer's first "[" through its last "]", or
// nothing when there is none or it does not parse.
std::optional<nlohmann::json> parse_answer_array(std::string_view answer);

// The memory line an item names: "M" then an optional "+" and decimal
// digits, 1 up to `line_count`; the 0-based index, or nothing.
std::optional<std::size_t> memory_line_index(std::string_view tag, std::size_t line_count);

// The answer's items, checked against the open fields in array order, as
// proposals appended to `proposals` (ids added to `proposed`).
void take_answer_items(const nlohmann::json& items, const std::vector<FormField>& open,
                       const std::vector<MemoryLine>& lines, std::set<std::string>& proposed,
                       std::vector<FieldProposal>& proposals);

}  // namespace orv::memory::fill_plan
