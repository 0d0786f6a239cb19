// The fill plan's passes before the LLM's; see plan.h.
#include "fill_plan/plan.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <set>

#include "channel/utf8.h"
#include "brand/brand_stack.h"
#include "db/database.h"
#include "fill_plan/sensitive.h"
#include "memory/bullet_tags.h"
#include "memory/page_id.h"
#include "memory_search/search.h"
#include "tokenizer/regex.h"
#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::memory::fill_plan {
namespace {

// The most facts requested from the store for one page and its site.
constexpr std::int64_t kFactLimit = 200;
// The weights become the confidence of a proposal. A page fact (0.95) ranks above an identity
// memory (0.9) and a site fact (0.7) below it, but the site facts are tried before the identity
// memories, and a field they fill is not looked at again.
constexpr double kPageWeight = 0.95;
constexpr double kSiteWeight = 0.7;
constexpr double kIdentityConfidence = 0.9;
// Counted in Unicode characters, not bytes, so a cut never splits one.
constexpr std::size_t kSourceChars = 140;
constexpr std::size_t kIdentityHits = 16;
constexpr auto kIdentityMaxAge = std::chrono::seconds(600);
// One query with words for many kinds of field, independent of the request, which is what lets its
// hits be cached and shared between forms.
constexpr std::string_view kIdentityQuery =
    "user's name email phone number home address city state zip company employer job title "
    "website";
// With the separator below, this is the fixed frame of a remembered answer: "Form answer on
// example.com — City: Boston". Text that departs from it is not read as a fact.
constexpr std::string_view kAnswerPrefix = "Form answer on ";
constexpr std::string_view kPageSeparator = " \u2014 ";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return contains(text, part); });
}

// Matches the whole token, case included, so the caller lower-cases it first. A token not in the
// table gives nothing, and classify_field then goes by the field's texts.
std::optional<FieldKind> kind_of_autocomplete(std::string_view token) {
  struct Row {
    std::string_view token;
    FieldKind kind;
  };
  static constexpr Row kRows[] = {
      {"tel", FieldKind::phone},
      {"tel-national", FieldKind::phone},
      {"email", FieldKind::email},
      {"name", FieldKind::name},
      {"given-name", FieldKind::first},
      {"family-name", FieldKind::last},
      {"organization", FieldKind::org},
      {"organization-title", FieldKind::title},
      {"street-address", FieldKind::street},
      {"address-line1", FieldKind::street},
      {"address-level2", FieldKind::city},
      {"address-level1", FieldKind::state},
      {"postal-code", FieldKind::zip},
      {"country", FieldKind::country},
      {"country-name", FieldKind::country},
      {"url", FieldKind::url},
  };
  for (const Row& row : kRows)
    if (row.token == token) return row.kind;
  return std::nullopt;
}

// Looks for words anywhere in the lower-cased text, and the first rule that fits wins, so the
// order matters: "company phone" is a phone because that rule comes before the one for companies,
// and "email address" is an email and not a street.
std::optional<FieldKind> kind_of_text(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  if (contains_any(text, {"e-mail", "email"})) return FieldKind::email;
  if (contains_any(text, {"phone", "telephone", "mobile", "cell"})) return FieldKind::phone;
  if (contains_any(text, {"first name", "given name"})) return FieldKind::first;
  if (contains_any(text, {"last name", "surname", "family name"})) return FieldKind::last;
  if (contains_any(text, {"full name", "your name", "customer name"})) return FieldKind::name;
  // A bare "name" has to be the entire text; looked for as a part, it would also catch "username"
  // or "nickname".
  if (trimmed == "name" || contains(text, "contact name")) return FieldKind::name;
  if (contains_any(text, {"company", "organization", "organisation", "employer"}))
    return FieldKind::org;
  if (contains_any(text, {"job title", "position", "role"})) return FieldKind::title;
  if (contains_any(text, {"zip", "postal"})) return FieldKind::zip;
  if (contains_any(text, {"street", "address line"})) return FieldKind::street;
  if (trimmed == "address" || contains(text, "home address")) return FieldKind::street;
  if (contains_any(text, {"city", "town"})) return FieldKind::city;
  if (contains_any(text, {"state", "province", "region"})) return FieldKind::state;
  if (contains(text, "country")) return FieldKind::country;
  if (contains_any(text, {"website", "homepage"})) return FieldKind::url;
  if (trimmed == "url") return FieldKind::url;
  return std::nullopt;
}

// The identity patterns, compiled once; a pattern the regex library cannot
// compile (or no library at all) matches nothing.
struct IdentityPatterns {
  std::optional<tokenizer::Regex> email, phone, name, address, work, url;
};

std::optional<tokenizer::Regex> compiled(std::string_view pattern) {
  auto re = tokenizer::Regex::compile(pattern);
  if (!re) return std::nullopt;
  return *std::move(re);
}

const IdentityPatterns& identity_patterns() {
  // A function-local static is initialised once even when several threads arrive together. The
  // patterns fill the struct by position, so they have to stay in the order of its members: email,
  // phone, name, address, work, url.
  static const IdentityPatterns patterns{
      compiled(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"),
      compiled(R"((?:\+?1[\s.-]?)?\(?\d{3}\)?[\s.-]?\d{3}[\s.-]?\d{4})"),
      compiled(
          R"((?i)(?:user'?s?|my|the user'?s?)\s+(?:full\s+)?name\s+is\s+([A-Z][a-z]+(?:\s+[A-Z][a-z]+){0,2}))"),
      compiled(
          R"((?i)(?:home\s+)?address\s+is:?\s+(\d+[^,\n]+),?\s+([A-Za-z .]+),\s*([A-Z]{2})\s+(\d{5}(?:-\d{4})?))"),
      compiled(
          R"((?i)(?:works?\s+(?:at|for)|employer\s+is|company\s+is|founder\s+of)\s+([A-Z][A-Za-z0-9&.\- ]{1,40}))"),
      compiled(R"(https?://[^\s)]+)"),
  };
  return patterns;
}

// Group `group` of the first match (0: the whole match).
std::optional<std::string> first_match(const std::optional<tokenizer::Regex>& re,
                                       std::string_view text, std::size_t group = 0) {
  if (!re) return std::nullopt;
  auto groups = re->search(text);
  // No match, a group number the pattern does not have and an optional group that took no part in
  // the match all give nothing.
  if (!groups || group >= groups->size() || !(*groups)[group]) return std::nullopt;
  const auto [begin, end] = *(*groups)[group];
  // Copies the matched bytes, so the result stays valid after the searched text is gone.
  return std::string(text.substr(begin, end - begin));
}

// The mutex guards both other members. A set time with no lines means that a search found nothing,
// and that result is kept as long as any other.
struct IdentityCache {
  std::mutex mu;
  std::optional<std::chrono::steady_clock::time_point> stored_at;
  std::vector<MemoryLine> lines;
};

IdentityCache& identity_cache() {
  static IdentityCache* cache = new IdentityCache();  // plans on detached threads may outlive exit
  return *cache;
}

// Learn-back over one fact list: each still-open field takes the first fact
// whose label names it.
void learn_back(const std::vector<SearchResult>& facts, std::string_view kind, double weight,
                const std::vector<FormField>& fields, std::set<std::string>& proposed,
                std::vector<FieldProposal>& proposals) {
  // Facts are the outer loop, so for each field the earliest fitting fact wins, and the order
  // given by sort_by_line_key decides between two answers to the same question. One fact can fill
  // several fields that share its label.
  for (const SearchResult& fact : facts) {
    auto parsed = learn_back_fact(fact.text);
    if (!parsed) continue;
    const std::string label = norm_label(parsed->first);
    for (const FormField& field : fields) {
      if (proposed.contains(field.id)) continue;
      // The fact may carry either the label shown to the person or the field's technical name;
      // both sides are normalised, so case, punctuation and spacing do not matter.
      const bool named = norm_label(field_label(field)) == label ||
                         (!field.name.empty() && norm_label(field.name) == label);
      // A value that the field's options do not include leaves the field open, so a later fact
      // with the same label can still fill it.
      if (!named || !option_accepts(field, parsed->second)) continue;
      proposals.push_back(FieldProposal{field.id, parsed->second, weight, std::string(kind),
                                        fact.chunk_id, std::nullopt});
      // Recorded at once, so the facts that follow skip this field and an id gets at most one
      // proposal.
      proposed.insert(field.id);
    }
  }
}

void identity_pass(db::Database& memory, const std::vector<FormField>& fields,
                   std::set<std::string>& proposed, std::vector<FieldProposal>& proposals) {
  // Holds pointers into the caller's vector, which stays unchanged while they are in use.
  std::vector<const FormField*> open;
  for (const FormField& field : fields)
    if (!proposed.contains(field.id)) open.push_back(&field);
  // Returns before the memories are fetched, which saves a search when the learned answers have
  // already filled everything.
  if (open.empty()) return;
  const std::vector<MemoryLine> memories = identity_memories(memory);
  for (const FormField* field : open) {
    const auto kind = classify_field(*field);
    // A field of no known kind is left for the LLM pass.
    if (!kind) continue;
    for (const MemoryLine& line : memories) {
      auto candidate = identity_candidate(*kind, line.text);
      if (!candidate) continue;
      // The first line that yields a candidate decides, whether the options accept it or not. If a
      // select lists "New York" and the memory gives "NY", the field stays open and no further
      // line is tried.
      if (option_accepts(*field, *candidate)) {
        proposals.push_back(FieldProposal{field->id, *candidate, kIdentityConfidence, "memory",
                                          line.chunk_id, std::string(channel::first_scalars_view(line.text, kSourceChars))});
        proposed.insert(field->id);
      }
      break;
    }
  }
}

}  // namespace

std::vector<FormField> screen_fields(const std::vector<FormField>& fields) {
  std::vector<FormField> out;
  for (const FormField& field : fields) {
    // The limit counts the fields kept, so those that cannot be filled use up no places.
    if (out.size() == kMaxScreenedFields) break;
    if (is_fillable(field)) out.push_back(field);
  }
  return out;
}

// Falls back from the label to the placeholder and then to the name. Only the name has its hyphens
// and underscores turned into spaces, so "zip_code" reads "zip code". The result is empty when all
// three are blank.
std::string field_label(const FormField& field) {
  if (auto label = util::trim(field.label); !label.empty()) return std::string(label);
  if (auto placeholder = util::trim(field.placeholder); !placeholder.empty())
    return std::string(placeholder);
  std::string name(util::trim(field.name));
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '-' || c == '_'; }, ' ');
  return name;
}

// Reduces a label to its letters and digits, in lower case, with single spaces between words:
// "E-Mail  Address:" becomes "email address". Punctuation vanishes without leaving a space, while
// "First / Last" keeps one because of the white space around the slash.
std::string norm_label(std::string_view text) {
  const std::string lower = util::to_lower(text);  // valid UTF-8 from here on
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < lower.size();) {
    const std::size_t start = i;
    // next() moves i past the character it returns, so the bytes from start up to i are that
    // character and can be copied unchanged.
    const char32_t c = tokenizer::unicode::next(lower, i);
    if (tokenizer::unicode::is_whitespace(c)) {
      gap = true;
    } else if (tokenizer::unicode::is_alphanumeric(c)) {
      // A space is written only when another kept character follows and something stands before
      // it, so the result never starts or ends with one.
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(lower, start, i - start);
    }
  }
  return out;
}

std::optional<FieldKind> classify_field(const FormField& field) {
  const std::string hint = util::to_lower(field.autocomplete);
  const auto hints = util::white_space_words(hint);
  // The last word of an autocomplete value names the data, and words such as "shipping" come
  // before it: "shipping address-level1" is read as a state.
  if (!hints.empty())
    if (auto kind = kind_of_autocomplete(hints.back())) return kind;
  // The spaces keep words of neighbouring texts from running together. They also mean that a rule
  // for the whole text, such as a bare "name", applies only when the other two texts are blank.
  return kind_of_text(util::to_lower(field.label + " " + field.name + " " + field.placeholder));
}

// Reads the number between the last two colons: "MEMORY.md:12:14" gives 12. With one colon the
// part before it is read instead. An id with no colon, or with something other than a number
// there, gives 0 and so sorts behind positive line numbers.
std::int64_t chunk_line_key(std::string_view chunk_id) {
  const std::size_t last = chunk_id.rfind(':');
  if (last == std::string_view::npos) return 0;
  std::string_view piece = chunk_id.substr(0, last);
  if (const std::size_t before = piece.rfind(':'); before != std::string_view::npos)
    piece.remove_prefix(before + 1);
  return util::parse_i64(piece).value_or(0);
}

void sort_by_line_key(std::vector<SearchResult>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const SearchResult& a, const SearchResult& b) {
    return chunk_line_key(a.chunk_id) > chunk_line_key(b.chunk_id);
  });
}

// Takes a remembered answer apart: "- Form answer on example.com — City: Boston" gives the label
// "City" and the value "Boston". Text of any other shape gives nothing.
std::optional<std::pair<std::string, std::string>> learn_back_fact(std::string_view text) {
  std::string bullet(util::trim(text));
  // Text without a bullet marker gets one, so that strip_bullet_tags is given a bullet line in
  // either case; the loop after it removes the marker again.
  if (bullet.size() < 2 || !(bullet.starts_with("- ") || bullet.starts_with("* ")))
    bullet.insert(0, "- ");
  const std::string stripped = memory::strip_bullet_tags(bullet);
  std::string_view t = util::trim(stripped);
  while (t.starts_with("- ")) t.remove_prefix(2);
  t = util::trim(t);
  // Drops one bracketed prefix. It has to be closed by "] ", otherwise the text stays as it is and
  // fails the check for the answer prefix.
  if (t.starts_with('[')) {
    if (const std::size_t close = t.find("] "); close != std::string_view::npos)
      t.remove_prefix(close + 2);
  }
  if (!t.starts_with(kAnswerPrefix)) return std::nullopt;
  t.remove_prefix(kAnswerPrefix.size());
  // The first separator ends the page part. Its size is counted in bytes, as find and
  // remove_prefix do, so the three-byte dash is skipped whole.
  const std::size_t dash = t.find(kPageSeparator);
  if (dash == std::string_view::npos) return std::nullopt;
  t.remove_prefix(dash + kPageSeparator.size());
  const std::size_t colon = t.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string label(util::trim(t.substr(0, colon)));
  std::string value(util::trim(t.substr(colon + 2)));
  // A label of punctuation alone would normalise to nothing and so equal that of every field
  // without a label; such facts are refused here.
  if (norm_label(label).empty() || value.empty()) return std::nullopt;
  return std::pair{std::move(label), std::move(value)};
}

// A field without options takes any value. Otherwise the value has to equal an option, ignoring
// ASCII case; only the option is trimmed here, so callers pass the value without outer spaces.
bool option_accepts(const FormField& field, std::string_view value) {
  if (field.options.empty()) return true;
  return std::any_of(field.options.begin(), field.options.end(), [&](const std::string& option) {
    return util::ascii_iequals(util::trim(option), value);
  });
}

std::optional<std::string> identity_candidate(FieldKind kind, std::string_view raw) {
  // Invalid UTF-8 is repaired into a copy before the patterns see it. The copy stays empty for
  // valid text, and that is how the next line knows to use the original.
  const std::string repaired = util::is_valid_utf8(raw) ? std::string() : util::to_valid_utf8(raw);
  const std::string_view text = repaired.empty() ? raw : std::string_view(repaired);
  const IdentityPatterns& re = identity_patterns();
  switch (kind) {
    case FieldKind::email:
      return first_match(re.email, text);
    case FieldKind::phone: {
      auto phone = first_match(re.phone, text);
      if (phone) phone = std::string(util::trim(*phone));
      return phone;
    }
    case FieldKind::name:
      return first_match(re.name, text, 1);
    case FieldKind::first:
    case FieldKind::last: {
      auto full = first_match(re.name, text, 1);
      if (!full) return std::nullopt;
      // A name of one word gives a first name but no last name; of three words, the first and the
      // third are used.
      const auto words = util::white_space_words(*full);
      if (words.empty()) return std::nullopt;
      if (kind == FieldKind::first) return std::string(words.front());
      if (words.size() < 2) return std::nullopt;
      return std::string(words.back());
    }
    case FieldKind::street:
    case FieldKind::city: {
      // One pattern covers the entire address: "address is 12 Oak Road, Springfield, IL 62701"
      // gives street, city, state and zip as groups 1 to 4. If a part is missing nothing matches,
      // so none of the four is proposed from that line.
      auto part = first_match(re.address, text, kind == FieldKind::street ? 1 : 2);
      if (part) part = std::string(util::trim(*part));
      return part;
    }
    case FieldKind::state:
      return first_match(re.address, text, 3);
    case FieldKind::zip:
      return first_match(re.address, text, 4);
    case FieldKind::country:
      // The address pattern needs a two-letter state and a five-digit zip, so a match is taken as
      // an address in the United States.
      if (first_match(re.address, text)) return std::string("United States");
      return std::nullopt;
    case FieldKind::org: {
      auto org = first_match(re.work, text, 1);
      if (!org) return std::nullopt;
      // The pattern allows dots inside a name, so it also picks up the full stop at the end of a
      // sentence; trailing dots are removed after trimming.
      std::string value(util::trim(*org));
      while (value.ends_with('.')) value.pop_back();
      return value;
    }
    case FieldKind::url:
      return first_match(re.url, text);
    case FieldKind::title:
      return std::nullopt;
  }
  return std::nullopt;
}

// Returns the hits of the identity query from a cache shared by the whole process. The cache is
// not tied to the database passed in: until it expires or is forgotten, every caller gets the same
// lines.
std::vector<MemoryLine> identity_memories(db::Database& memory) {
  IdentityCache& cache = identity_cache();
  const auto now = std::chrono::steady_clock::now();
  {
    // Held only while the cache is read, not during the search, so a slow search does not block
    // other plans. Two threads that find it expired may both search, and the later store wins.
    std::lock_guard lock(cache.mu);
    if (cache.stored_at && now - *cache.stored_at < kIdentityMaxAge) return cache.lines;
  }
  auto hits = memory_search::search(memory, kIdentityQuery, kIdentityHits, std::nullopt,
                                    std::nullopt, false, false, false, false, std::nullopt);
  if (hits.size() > kIdentityHits) hits.resize(kIdentityHits);
  std::vector<MemoryLine> lines;
  lines.reserve(hits.size());
  for (auto& hit : hits) {
    std::replace(hit.text.begin(), hit.text.end(), '\n', ' ');
    lines.push_back(MemoryLine{std::move(hit.chunk_id), std::move(hit.text)});
  }
  std::lock_guard lock(cache.mu);
  // Takes the time again, so the ten minutes run from the end of the search and not from its
  // start.
  cache.stored_at = std::chrono::steady_clock::now();
  cache.lines = lines;
  return lines;
}

void forget_identity_memories() {
  IdentityCache& cache = identity_cache();
  std::lock_guard lock(cache.mu);
  // Without a stored time the next call has to search, whatever lines are held.
  cache.stored_at.reset();
  cache.lines.clear();
}

// Runs the passes in order of trust: answers learned on this page, answers from the site, identity
// memories and last the model. They share the set of proposed ids, so each pass sees only the
// fields that the ones before it left open.
Result<FillPlanAnswer> plan(db::Database& memory, const FillRequest& request) {
  FillPlanAnswer answer;
  const auto page = page_id::page_id_for_url(request.url);
  if (!page) {
    // An address that is not a web page is an ordinary answer with a note, not an error.
    answer.llm_note = "not an http(s) page";
    return answer;
  }
  answer.ok = true;
  answer.page_key = page->page_key;
  answer.host = page->host;

  const std::vector<FormField> fields = screen_fields(request.form_fields);
  std::set<std::string> proposed;

  if (!brand::is_brand_stack()) {
    auto facts = page_id::chunks_for_page(memory, kFactLimit, page->page_key, page->host);
    // Failing to read the learned facts ends the plan with an error, whereas a failed completion
    // call only leaves a note in the answer.
    if (!facts) return fail(facts.error());
    sort_by_line_key(facts->page);
    sort_by_line_key(facts->site);
    // Page facts go first, so an answer given on this very page beats one from elsewhere on the
    // site.
    learn_back(facts->page, "page", kPageWeight, fields, proposed, answer.proposals);
    learn_back(facts->site, "site", kSiteWeight, fields, proposed, answer.proposals);
  }

  // This flag skips the identity memories alone; the model is still asked unless no_llm is set
  // too.
  if (!request.learn_back_only) identity_pass(memory, fields, proposed, answer.proposals);

  if (!request.no_llm) {
    // Built after the other passes, so it holds only what they left open, in the order of the
    // request.
    std::vector<FormField> open;
    for (const FormField& field : fields)
      if (!proposed.contains(field.id)) open.push_back(field);
    if (!open.empty()) llm_pass(memory, open, answer.host, request.title, proposed, answer);
  }
  return answer;
}

}  // namespace orv::memory::fill_plan
