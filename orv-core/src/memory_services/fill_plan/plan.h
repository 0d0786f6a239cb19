// The fill plan: values for a page form's fields proposed from memory, by
// three passes that each fill only what the earlier left open: learn-back
// (answers given on this page or site before), the identity pass (name,
// e-mail, phone, address, employer and web site picked out of identity
// memories by fixed patterns) and the LLM pass (llm_pass.h). Sensitive
// fields are never planned. Reads memory.db and the environment; writes
// nothing.
//
// Thread-safe; the identity memories are cached once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fill_plan/llm_pass.h"
#include "fill_plan/records.h"
#include "memory/search_result.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::fill_plan {

// The whole plan. An error only when reading the page-stamped facts fails;
// a non-http page, no memory or a failed LLM call are answers.
Result<FillPlanAnswer> plan(db::Database& memory, const FillRequest& request);

// The fields that may be planned: those is_fillable passes, in request
// order, the first 60 of them.
inline constexpr std::size_t kMaxScreenedFields = 60;
std::vector<FormField> screen_fields(const std::vector<FormField>& fields);

// The field's trimmed label, else its trimmed placeholder, else its trimmed
// name with "-" and "_" as spaces.
std::string field_label(const FormField& field);

// Lower case, every character that is neither alphanumeric nor white space
// removed, the words joined by single spaces: "E-Mail address:" gives
// "email address".
std::string norm_label(std::string_view text);

// What a field asks for.
enum class FieldKind {
  email,
  phone,
  first,
  last,
  name,
  org,
  title,
  zip,
  street,
  city,
  state,
  country,
  url,
};

// The field's kind from the last token of its autocomplete hint, else from
// rules on "label name placeholder"; nothing when neither tells.
std::optional<FieldKind> classify_field(const FormField& field);

// The ordering key of a chunk id: the number between its last two ":" (or
// before the only one), signed decimal; 0 without a ":", for a piece that is
// no such number, or on overflow. "scan:/a.md:42:h" gives 42.
std::int64_t chunk_line_key(std::string_view chunk_id);

// Stable sort of hits by chunk_line_key of their chunk id, largest first.
void sort_by_line_key(std::vector<SearchResult>& hits);

// (label, value) of a learn-back fact: one bullet, after an optional
// "[TAG] ", reading "Form answer on <page> — <label>: <value>"; nothing for
// any other text or when the normalised label or the value is empty.
std::optional<std::pair<std::string, std::string>> learn_back_fact(std::string_view text);

// Whether a value may go into the field: always when it has no options,
// else when one trimmed option equals the value, ASCII letters compared
// without regard to case.
bool option_accepts(const FormField& field, std::string_view value);

// The candidate that a memory text gives for a kind by the identity
// patterns; nothing when it gives none (never one for `title`).
std::optional<std::string> identity_candidate(FieldKind kind, std::string_view text);

// The identity memories: (chunk id, text with line feeds as spaces) of one
// memory search for the person's name, contacts, address, employer and web
// site, at most 16. Cached for the process; renewed once 600 seconds old. A
// failed search gives an empty list, which is cached like any other.
std::vector<MemoryLine> identity_memories(db::Database& memory);

// Drops the cached identity memories, so the next lookup searches.
void forget_identity_memories();

}  // namespace orv::memory::fill_plan
