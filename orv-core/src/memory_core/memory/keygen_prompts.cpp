// Prompt texts and answer readers of question key generation. LLM answers
// are data: anything out of range, empty or of the wrong kind is dropped
// here, so the writers only ever see usable entries.
#include "memory/keygen_prompts.h"

#include <algorithm>
#include <array>
#include <set>

#include "structured/salvage_json_array.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::keygen {

namespace {

using nlohmann::json;

// Also stands in for a setting of 0, see max_per_cycle().
constexpr std::size_t kDefaultMaxPerCycle = 30;
constexpr std::size_t kDefaultQuestions = 5;
constexpr std::size_t kMaxQuestions = 8;
// The cut is measured in code points, not bytes, so that it never falls inside a character.
constexpr std::size_t kPromptChars = 300;
// Both limits are in bytes after trimming. "my" is dropped and "tea" is kept; a text over the
// upper limit is dropped whole, not shortened.
constexpr std::size_t kMinQuestionBytes = 3;
constexpr std::size_t kMaxQuestionBytes = 200;

// Upper case only, as the lookup is exact. The array size must equal the number of names: with
// fewer names the rest would be empty strings, and an empty tag would count as known. kTagPrompt
// names its tags by hand, so a new one must be added there for the prompt to offer it.
constexpr std::array<std::string_view, 14> kTags{
    "DONE",    "PREF",    "ISSUE",    "GOTCHA",   "METRIC",   "DIGEST",   "PLANNED",
    "PATTERN", "EXAMPLE", "DECISION", "DEAD_END", "RESEARCH", "IDENTITY", "DEPENDENCY"};

constexpr std::string_view kExampleArray = R"([{"fact": 1, "questions": ["...", "..."]}, ...])";

// The "fact" and "questions" names in the closing example are the ones read_entry() looks for.
// About 3 questions and 1-2 topic phrases make up to 5 keys, which matches kDefaultQuestions;
// asking for more here has no effect unless that limit grows too.
constexpr std::string_view kFactPrompt =
    "You generate retrieval keys for a personal-memory system. For each NUMBERED fact about the "
    "user, "
    "write keys that let the fact be found later when the user talks to an AI assistant about "
    "themselves or asks it to do something.\n"
    "Write a MIX in one list: about 3 natural first-person QUESTIONS the fact answers (e.g. \"what "
    "is my "
    "dog's name?\", \"where do I live?\") and 1-2 short first-person TOPIC PHRASES, the plain noun "
    "a "
    "person mentions in a task (e.g. \"my dog\", \"my commute\"). Real prompts are often "
    "imperatives "
    "(\"book a vet visit\", \"plan my week\") rather than questions, so the topic phrases matter "
    "as much "
    "as the questions.\n"
    "Use the most natural noun; synonyms are expanded downstream.\n"
    "ALWAYS first person (I, my, me); never the user's proper name, never the third person.\n"
    "Prefer everyday synonyms over formal wording.\n"
    "BRIDGE THE VOCABULARY: at least one key must use the plain word a person would reach for "
    "instead "
    "of the fact's formal or internal word (e.g. \"car\" for vehicle, \"doctor\" for GP, \"money\" "
    "for "
    "budget, \"laptop\" for workstation).\n"
    "When a fact states a policy or rule, key the concrete thing the policy governs, not the "
    "policy.\n"
    "Always include one key in the fact's own words.\n"
    "Keep each under 12 words, no preamble.\n"
    "Output STRICT JSON only — an array, one object per fact, no prose, no code fences:\n"
    R"([{"fact": 1, "questions": ["...", "..."]}, ...])";

// The answer numbers passages under "fact" as well, so the same readers serve both prompts.
constexpr std::string_view kDocumentPrompt =
    "You generate retrieval keys for passages from documents a person has saved (contracts, specs, "
    "notes, reports). For each NUMBERED passage, write a MIX in one list: about 3 natural "
    "QUESTIONS the "
    "passage answers (e.g. \"what is the notice period of the lease?\", \"who pays for repairs?\") "
    "and "
    "1-2 short TOPIC PHRASES (e.g. \"lease termination\", \"repair costs\").\n"
    "Write in the THIRD PERSON about the document, NEVER with 'my', 'I' or 'me'.\n"
    "Use the passage's own wording for names, terms and numbers.\n"
    "Keep each under 12 words, no preamble.\n"
    "Output STRICT JSON only — an array, one object per passage, no prose, no code fences:\n"
    R"([{"fact": 1, "questions": ["...", "..."]}, ...])";

// Asks for an object with a "facts" list and not for a bare array, because tag_assignments()
// accepts nothing else.
constexpr std::string_view kTagPrompt =
    "You classify stored memory facts into category tags. For each NUMBERED fact, pick the single "
    "best "
    "tag:\n"
    "- IDENTITY — durable personal facts about the USER: name, family, kids, pets, spouse, "
    "home/location, birthday, contact info, stable life details\n"
    "- PREF — lasting preferences or standing instructions\n"
    "- DECISION — a choice that was made\n"
    "- DONE / PLANNED / ISSUE / GOTCHA / DEAD_END / METRIC / PATTERN / DEPENDENCY / EXAMPLE / "
    "RESEARCH "
    "— as their names suggest\n"
    R"(Output STRICT JSON only: {"facts": [{"fact": 1, "tag": "IDENTITY"}, ...]} — one entry per input fact, no prose.)";

constexpr std::string_view kRegenPrompt =
    "You regenerate retrieval keys for a personal-memory system whose search keeps confusing "
    "SIMILAR "
    "facts on the same topic. For each NUMBERED fact, write up to 3 short, natural questions a "
    "person "
    "would actually type that THIS fact — and only this fact — answers. Rules: at least two "
    "questions "
    "MUST include the fact's distinctive specifics (proper nouns, numbers, env-var or flag names, "
    "product names) so they cannot match a sibling fact on the same broad topic; ONE question may "
    "be "
    "the broad category question using the everyday topic word. Under 12 words each, first-person "
    "or "
    "neutral, no preamble. "
    "Output STRICT JSON only — an array, one object per fact, no prose, no code fences:\n"
    R"([{"fact": 1, "questions": ["...", "..."]}, ...])";

// Ties both prompts to one answer shape: changing the example in either of them alone stops the
// build.
static_assert(kFactPrompt.ends_with(kExampleArray) && kRegenPrompt.ends_with(kExampleArray));

// An unset or unreadable value gives the fallback. A 0 is passed on, and each caller decides what
// it means.
std::size_t count_setting(std::string_view name, std::size_t fallback) {
  const auto n = util::parse_u64(env::get(name));
  return n ? static_cast<std::size_t>(*n) : fallback;
}

std::string_view trim_left(std::string_view text) {
  // The result is a view into the same text, so the distance between the two starts is the number
  // of blanks on the left. For an all-blank text that distance need not mean anything, hence the
  // early return.
  const std::string_view t = util::trim(text);
  if (t.empty()) return {};
  // trim() works on both ends; keep the right end as it was.
  return text.substr(static_cast<std::size_t>(t.data() - text.data()));
}

// The byte length of the first `n` code points.
std::size_t prefix_bytes(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. For "aéb" and n =
    // 2 the loop counts "a" at 0 and "é" at 1, skips byte 2 and returns 3, where "b" starts. A
    // text with fewer than n characters gives its full size.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == n) return i;
    ++seen;
  }
  return text.size();
}

// Every run of white space (ASCII) made one blank.
std::string squeeze_spaces(std::string_view text) {
  // "a \n\tb" becomes "a b". Blanks at the ends shrink to one but stay; clean_fact_text() removes
  // them afterwards.
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (space) {
      if (!in_space) out += ' ';
      in_space = true;
    } else {
      out += c;
      in_space = false;
    }
  }
  return out;
}

bool is_item_number(const json& fact, std::size_t n) {
  // Negative numbers, fractions such as 1.0 and numbers written as strings are all refused. As 0
  // is refused too, callers can subtract 1 without wrapping round.
  if (!fact.is_number_unsigned()) return false;
  const auto v = fact.get<std::uint64_t>();
  return v >= 1 && v <= n;
}

std::optional<FactQuestions> read_entry(const json& element, std::size_t n, std::size_t keep) {
  if (!element.is_object()) return std::nullopt;
  const auto fact = element.find("fact");
  if (fact == element.end() || !is_item_number(*fact, n)) return std::nullopt;
  // Prompts count from 1, the result counts from 0 as an index into the batch.
  FactQuestions out{fact->get<std::size_t>() - 1, {}};
  const auto questions = element.find("questions");
  if (questions == element.end() || !questions->is_array()) return std::nullopt;
  std::vector<std::string> candidates;
  for (const json& q : *questions) {
    // A bad question costs only itself; the entry is given up only when none is left.
    if (!q.is_string()) continue;
    std::string text(util::trim(q.get_ref<const std::string&>()));
    if (text.size() < kMinQuestionBytes || text.size() > kMaxQuestionBytes) continue;
    candidates.push_back(std::move(text));
  }
  // The set is new for each entry, so a repeat is noticed within an entry but not between two
  // entries for the same item.
  std::set<std::string> seen;
  out.questions = drop_repeated_questions(std::move(candidates), seen);
  // Cut after the repeats are gone, so that they take no places. With keep = 2, "Tea?", "tea?",
  // "my tea" gives "Tea?" and "my tea".
  if (out.questions.size() > keep) out.questions.resize(keep);
  if (out.questions.empty()) return std::nullopt;
  return out;
}

std::vector<FactQuestions> read_entries(const std::vector<json>& elements, std::size_t n) {
  // The limit is read once for the whole answer and holds per entry. Two entries for one item stay
  // separate in the result, in the order of the answer.
  const std::size_t keep = questions_per_fact();
  std::vector<FactQuestions> out;
  for (const json& e : elements)
    if (auto entry = read_entry(e, n, keep)) out.push_back(std::move(*entry));
  return out;
}

}  // namespace

std::vector<std::string> drop_repeated_questions(std::vector<std::string> questions,
                                                 std::set<std::string>& seen) {
  std::vector<std::string> kept;
  kept.reserve(questions.size());
  for (std::string& q : questions) {
    // The first spelling wins and keeps its case, since only the lower-case copy goes into the
    // set. The caller owns the set and can pass it on to further lists to drop repeats across
    // them.
    if (seen.insert(util::to_lower(q)).second) kept.push_back(std::move(q));
  }
  return kept;
}

bool keygen_enabled() {
  const auto value = env::get("ORV_KEYGEN_ENABLED");
  if (!value) return true;
  // Only these exact spellings switch keygen off. "FALSE", "Off" or an empty value leave it on, as
  // does an unset variable.
  return !(*value == "0" || *value == "no" || *value == "off" || *value == "false");
}

std::size_t max_per_cycle() {
  const std::size_t n = count_setting("ORV_KEYGEN_MAX_PER_CYCLE", kDefaultMaxPerCycle);
  // 0 means the default of 30 here, not an empty batch.
  return n == 0 ? kDefaultMaxPerCycle : n;
}

std::size_t questions_per_fact() {
  const std::size_t n = count_setting("ORV_KEYGEN_QUESTIONS_PER_FACT", kDefaultQuestions);
  // Here 0 is raised to 1 and 20 is lowered to 8, while an unset variable gives 5.
  return std::clamp<std::size_t>(n, 1, kMaxQuestions);
}

bool is_known_tag(std::string_view tag) {
  return std::find(kTags.begin(), kTags.end(), tag) != kTags.end();
}

// Strips the markup round a stored fact step by step. "- note | [x] likes green tea" loses its
// dash, then everything up to the bar, then the bracket group, and leaves "likes green tea". The
// order matters: a bracket group is recognised only at the start of what the earlier steps left.
std::string clean_fact_text(std::string_view text) {
  std::string_view t = util::trim(text);
  while (t.starts_with("- ")) t.remove_prefix(2);
  t = util::trim(t);
  // Only the first " | " counts, and all before it goes; later bars stay in the text.
  if (const auto bar = t.find(" | "); bar != std::string_view::npos)
    t = trim_left(t.substr(bar + 3));
  if (t.starts_with('[')) {
    // Without a closing bracket the text is kept as it is.
    if (const auto close = t.find(']', 1); close != std::string_view::npos)
      t = trim_left(t.substr(close + 1));
  }
  t = util::trim(t);
  if (t.size() <= kPromptChars) return std::string(t);
  // With plain ASCII, 300 characters pass untouched and 301 become the first 300 and an ellipsis.
  std::string out(t.substr(0, prefix_bytes(t, kPromptChars)));
  out += "…";
  return out;
}

std::string build_questions_prompt(const std::vector<FactItem>& facts) {
  std::string out = "Generate retrieval questions for each fact:\n\n";
  // White space is squeezed before cleaning, so a fact with line breaks stays on its one numbered
  // line and cannot look like a further item. The number is the index plus 1, which the readers
  // take off again; the caller must keep the list in this order until the answer is read.
  for (std::size_t i = 0; i < facts.size(); ++i)
    out += "FACT " + std::to_string(i + 1) + ": " + clean_fact_text(squeeze_spaces(facts[i].text)) +
           "\n";
  out += "\nJSON array only.";
  return out;
}

std::string build_passages_prompt(const std::vector<DocPassage>& passages) {
  std::string out = "Generate retrieval questions for each document passage:\n\n";
  for (std::size_t i = 0; i < passages.size(); ++i) {
    // Numbered like the facts, with the source's name added so that the questions can refer to the
    // document.
    out += "PASSAGE " + std::to_string(i + 1) + " (from \"" + passages[i].source_name +
           "\"): " + clean_fact_text(squeeze_spaces(passages[i].text)) + "\n";
  }
  out += "\nJSON array only.";
  return out;
}

// The views point to constants and stay valid for the whole run.
std::string_view fact_system_prompt() { return kFactPrompt; }
std::string_view document_system_prompt() { return kDocumentPrompt; }
std::string_view tag_system_prompt() { return kTagPrompt; }
std::string_view regen_system_prompt() { return kRegenPrompt; }

// n is the number of items the prompt listed. A value of the wrong shape gives an empty list and
// no error, so the caller has to treat empty as failure itself.
std::vector<FactQuestions> parse_structured_keys(const json& value, std::size_t n) {
  if (!value.is_object()) return {};
  const auto facts = value.find("facts");
  if (facts == value.end() || !facts->is_array()) return {};
  return read_entries(std::vector<json>(facts->begin(), facts->end()), n);
}

std::vector<FactQuestions> parse_key_questions(std::string_view answer, std::size_t n) {
  // For plain completions, where the array may sit between prose and fences. The items then pass
  // the same checks as those of the lane.
  return read_entries(structured::salvage_json_array(answer).items, n);
}

std::optional<TagAssignment> parse_tag_assignment(const json& element, std::size_t n) {
  if (!element.is_object()) return std::nullopt;
  const auto fact = element.find("fact");
  if (fact == element.end() || !is_item_number(*fact, n)) return std::nullopt;
  const auto tag = element.find("tag");
  if (tag == element.end() || !tag->is_string()) return std::nullopt;
  std::string upper(util::trim(tag->get_ref<const std::string&>()));
  // Lets "identity" or " Pref " through as IDENTITY and PREF. Only ASCII letters are changed,
  // which is enough for the known names.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!is_known_tag(upper)) return std::nullopt;
  return TagAssignment{fact->get<std::size_t>() - 1, std::move(upper)};
}

std::vector<TagAssignment> tag_assignments(const json& value, std::size_t n) {
  std::vector<TagAssignment> out;
  if (!value.is_object()) return out;
  const auto facts = value.find("facts");
  if (facts == value.end() || !facts->is_array()) return out;
  // Invalid elements are dropped one by one. Two tags for the same item are both returned, in the
  // order of the answer.
  for (const json& e : *facts)
    if (auto a = parse_tag_assignment(e, n)) out.push_back(std::move(*a));
  return out;
}

std::vector<TagAssignment> tag_assignments_from_text(std::string_view answer, std::size_t n) {
  auto value = util::parse_json(util::strip_code_fence(answer));
  // An answer that is not JSON, such as "no idea", gives the same empty list as one without a
  // valid tag. Unlike the questions, tags are not picked out by the array salvage.
  if (!value) return {};
  return tag_assignments(*value, n);
}

}  // namespace orv::memory::keygen
