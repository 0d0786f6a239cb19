// The fill plan's LLM pass; see llm_pass.h.
#include "fill_plan/llm_pass.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "channel/utf8.h"
#include "config/memory_config.h"
#include "db/database.h"
#include "fill_plan/plan.h"
#include "llm/llm_complete.h"
#include "memory_search/search.h"
#include "util/env.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::fill_plan {
namespace {

// Limits only what the prompt shows. The answer is later checked against the field itself, whose
// option list is not shortened.
constexpr std::size_t kMaxOptions = 40;
constexpr std::size_t kMaxLines = 45;
constexpr std::size_t kSearchedFields = 6;
constexpr std::size_t kSearchHits = 3;
// This limit and the next count Unicode scalars, while kMaxValueBytes counts bytes, so a value in
// a non-Latin script reaches its limit with fewer characters.
constexpr std::size_t kLineChars = 300;
constexpr std::size_t kSourceChars = 140;
constexpr std::size_t kMaxValueBytes = 2000;

// The prompt gives each memory one tagged line, so a newline inside a hit would look like the
// start of another entry.
std::string one_line(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// Options stay null for a field without choices, so the model can tell free input from a select. A
// multiline field is reported as textarea whatever its type says, because the system text's rule
// on composing sentences refers to that word.
nlohmann::json field_description(const FormField& field) {
  nlohmann::json options = nullptr;
  if (!field.options.empty()) {
    options = nlohmann::json::array();
    for (std::size_t i = 0; i < field.options.size() && i < kMaxOptions; ++i)
      options.push_back(field.options[i]);
  }
  return {
      {"autocomplete", field.autocomplete},
      {"id", field.id},
      {"label", field_label(field)},
      {"options", std::move(options)},
      {"placeholder", field.placeholder},
      {"required", field.required},
      {"type", field.multiline ? std::string("textarea") : field.type},
  };
}

std::string fields_text(const std::vector<FormField>& open) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& field : open) list.push_back(field_description(field));
  try {
    // dump throws on text that is not valid UTF-8. One such field leaves the whole FIELDS section
    // blank, and the caller carries on.
    return list.dump(2);
  } catch (const nlohmann::json::exception&) {
    return {};  // a text that is not UTF-8
  }
}

std::string memory_text(const std::vector<MemoryLine>& lines) {
  if (lines.empty()) return "(nothing relevant in memory)";
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    // Tags count from 1, so lines[0] is shown as M1; memory_line_index undoes this and has to
    // change along with it.
    out += "[M" + std::to_string(i + 1) + "] ";
    out += channel::first_scalars_view(lines[i].text, kLineChars);
  }
  return out;
}

}  // namespace

// The keys and the M tag asked for here are the ones take_answer_items reads, so both must change
// together. The rules are only requests to the model; ids, options and value length are checked
// again in code.
const std::string_view kFillSystemText =
    "You fill web forms for ONE user from that user's own memory. Rules: (1) Use ONLY the "
    "MEMORY lines; if memory does not support a value, leave it out \u2014 never invent, never "
    "use placeholders. (2) For select fields, the value must be exactly one of the given "
    "options. (3) For textarea fields you may compose one or two sentences FROM the memory "
    "when the label asks for free text (e.g. bio, delivery instructions, cover letter); "
    "otherwise leave them out. (4) Answer with a JSON array only, no prose: "
    "[{\"id\":\"\u2026\",\"value\":\"\u2026\",\"confidence\":0.0-1.0,\"memory\":\"M3\"}]. "
    "`memory` is the tag of the ONE line you relied on most.";

// A variable holding only whitespace counts as unset, so a blank key does not select its provider.
bool env_is_set(std::string_view name) {
  auto value = env::get(name);
  return value && !util::trim(*value).empty();
}

// ORV_FILL_PROVIDER wins over the keys, trimmed and lowercased, so " Groq " becomes "groq";
// "default" keeps the configured provider. Otherwise the first key found in the order below
// decides: with both GROQ_API_KEY and OPENAI_API_KEY set, the result is groq.
void choose_fill_provider(config::memory_config::MemoryConfig& config) {
  std::optional<std::string> chosen;
  const std::string asked = util::to_lower(util::trim(env::get("ORV_FILL_PROVIDER").value_or("")));
  if (asked == "default") return;
  if (!asked.empty())
    chosen = asked;
  else if (env_is_set("ANTHROPIC_API_KEY"))
    chosen = "anthropic";
  else if (env_is_set("GROQ_API_KEY"))
    chosen = "groq";
  else if (env_is_set("GEMINI_API_KEY") || env_is_set("GOOGLE_API_KEY"))
    chosen = "google";
  else if (env_is_set("OPENAI_API_KEY"))
    chosen = "openai";
  if (!chosen) return;
  // An existing extraction section keeps its other settings and only changes provider. Without
  // one, a section is built from the provider alone, and the config stays as it was if that fails.
  if (config.extraction) {
    config.extraction->provider = *chosen;
    return;
  }
  auto section = config::memory_config::extraction_from_json(nlohmann::json{{"provider", *chosen}});
  if (section) config.extraction = *std::move(section);
}

std::vector<MemoryLine> memory_lines(db::Database& memory, const std::vector<FormField>& open) {
  std::vector<MemoryLine> lines;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string chunk_id, std::string text) {
    // insert copies the id before it is moved into the line. The first line for a chunk wins, so a
    // search hit never repeats an identity memory.
    if (seen.insert(chunk_id).second) lines.push_back({std::move(chunk_id), std::move(text)});
  };
  // Identity memories go in first because the final cut removes lines from the end, so search hits
  // are lost before them.
  for (auto& line : identity_memories(memory)) add(std::move(line.chunk_id), std::move(line.text));

  std::size_t picked = 0;
  for (const auto& field : open) {
    if (picked == kSearchedFields) break;
    // Fields that classify_field recognises and fields with options are passed over without using
    // up one of the six picks.
    if (classify_field(field) || !field.options.empty()) continue;
    // Counted before the label check, so a field with a label of two bytes or less still uses a
    // pick. Six picks with three hits each add at most 18 lines.
    ++picked;
    const std::string label = field_label(field);
    if (label.size() <= 2) continue;
    auto hits = memory_search::search(memory, "user's " + label, kSearchHits, std::nullopt,
                                      std::nullopt, false, false, false, false, std::nullopt);
    if (hits.size() > kSearchHits) hits.resize(kSearchHits);
    for (auto& hit : hits) add(hit.chunk_id, one_line(hit.text));
  }
  if (lines.size() > kMaxLines) lines.resize(kMaxLines);
  return lines;
}

std::string fill_prompt(std::string_view host, std::string_view title,
                        const std::vector<FormField>& open, const std::vector<MemoryLine>& lines) {
  std::string out = "PAGE: ";
  out += host;
  out += " \u2014 ";
  out += util::trim(title);
  out += "\n\nFIELDS:\n";
  out += fields_text(open);
  out += "\n\nMEMORY:\n";
  out += memory_text(lines);
  out += "\n\nJSON:";
  return out;
}

// Only the bracketed span is parsed, so prose around the array does no harm. No span, broken JSON
// or a value that is not an array all give nullopt, and nothing is thrown.
std::optional<nlohmann::json> parse_answer_array(std::string_view answer) {
  auto span = util::outer_span(answer, '[', ']');
  if (!span) return std::nullopt;
  auto parsed = nlohmann::json::parse(*span, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  return parsed;
}

// With five lines, M3 gives index 2, while M0, M6, m3 and a bare 3 give nothing. The range check
// comes before the subtraction, so the index is always valid for lines.
std::optional<std::size_t> memory_line_index(std::string_view tag, std::size_t line_count) {
  if (!tag.starts_with('M')) return std::nullopt;
  auto n = util::parse_u64(tag.substr(1));
  if (!n || *n < 1 || *n > line_count) return std::nullopt;
  return static_cast<std::size_t>(*n - 1);
}

// An item that fails a check is skipped and the rest are still read. The proposed set arrives with
// the caller's ids, so a field already proposed is not overwritten.
void take_answer_items(const nlohmann::json& items, const std::vector<FormField>& open,
                       const std::vector<MemoryLine>& lines, std::set<std::string>& proposed,
                       std::vector<FieldProposal>& proposals) {
  if (!items.is_array()) return;
  auto text_member = [](const nlohmann::json& item, const char* key) -> std::string {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const std::string id = text_member(item, "id");
    auto field = std::find_if(open.begin(), open.end(),
                              [&](const FormField& f) { return f.id == id; });
    if (field == open.end()) continue;
    const std::string raw_value = text_member(item, "value");
    const std::string_view value = util::trim(raw_value);
    if (value.empty() || value.size() > kMaxValueBytes) continue;
    // An id is recorded only once its item is accepted, so an item refused for its option does not
    // block a later valid one for the same field.
    if (proposed.contains(id)) continue;
    if (!option_accepts(*field, value)) continue;

    double confidence = 0.5;
    if (auto it = item.find("confidence"); it != item.end() && it->is_number())
      confidence = it->get<double>();
    // Numbers are forced into range, so 1.7 becomes 1.0; a missing confidence, or one given as a
    // string, keeps the middle value of 0.5.
    confidence = std::clamp(confidence, 0.0, 1.0);

    std::optional<std::size_t> line;
    if (auto it = item.find("memory"); it != item.end() && it->is_string())
      line = memory_line_index(it->get_ref<const std::string&>(), lines.size());

    FieldProposal p{id, std::string(value), confidence, field->multiline ? "draft" : "memory",
                    std::nullopt, std::nullopt};
    // A missing or unusable tag costs the proposal its source, not its place in the list.
    if (line) {
      p.source_id = lines[*line].chunk_id;
      p.source = std::string(channel::first_scalars_view(lines[*line].text, kSourceChars));
    }
    proposals.push_back(std::move(p));
    proposed.insert(id);
  }
}

// Gathers memory lines, builds the prompt, asks the model and adds the accepted items to the
// answer. asked_llm counts the open fields even when the request then fails, and stays 0 when
// there is nothing to ask.
void llm_pass(db::Database& memory, const std::vector<FormField>& open, std::string_view host,
              std::string_view title, std::set<std::string>& proposed, FillPlanAnswer& answer) {
  answer.asked_llm = 0;
  if (open.empty()) return;
  answer.asked_llm = open.size();

  auto config = config::memory_config::MemoryConfig::load().value_or(
      config::memory_config::MemoryConfig{});
  choose_fill_provider(config);
  // The same list goes into the prompt and into the reading of the reply, because the M tags are
  // positions in it; reordering it in between would credit the wrong memory.
  const auto lines = memory_lines(memory, open);
  auto reply = llm::llm_complete(config, fill_prompt(host, title, open, lines), kFillSystemText);
  // A failed request leaves a note and keeps the proposals made so far, so the plan survives
  // without this pass.
  if (!reply) {
    answer.llm_note = "memory pass unavailable: " + reply.error().message();
    return;
  }
  if (auto items = parse_answer_array(*reply))
    take_answer_items(*items, open, lines, proposed, answer.proposals);
}

}  // namespace orv::memory::fill_plan
