// The entity tables, the alias key, name tokens, candidate extraction and
// contact masking. The patterns go through Oniguruma (Unicode \w, \s, \b,
// \d) and are compiled once per process; a pattern that does not compile is
// a programming error and ends the process with the pattern's label.
#include "memory/entity_tables.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "memory/org_names.h"
#include "sqlite/sqlite.h"
#include "tokenizer/regex.h"
#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::memory::entities {
namespace {

namespace uc = tokenizer::unicode;

// The first three definitions are the memory schema's own, word for word:
// a file that never ran a scan already holds them.
constexpr std::string_view kCoreTables = R"sql(
CREATE TABLE IF NOT EXISTS memory_entities (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  canonical TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'name'
);
CREATE TABLE IF NOT EXISTS memory_entity_aliases (
  alias_key TEXT PRIMARY KEY,
  entity_id INTEGER NOT NULL REFERENCES memory_entities(id) ON DELETE CASCADE,
  display TEXT NOT NULL,
  derived INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_memory_entity_aliases_entity ON memory_entity_aliases(entity_id);
CREATE TABLE IF NOT EXISTS memory_entity_mentions (
  chunk_id TEXT NOT NULL,
  entity_id INTEGER NOT NULL REFERENCES memory_entities(id) ON DELETE CASCADE,
  PRIMARY KEY (chunk_id, entity_id)
);
CREATE INDEX IF NOT EXISTS idx_memory_entity_mentions_entity ON memory_entity_mentions(entity_id);
)sql";

// Kept apart from the other statements because SQLite has no IF NOT EXISTS for ADD COLUMN: once
// the column exists this fails, and ensure_tables must be able to ignore that one failure alone.
constexpr std::string_view kKindSource = "ALTER TABLE memory_entities ADD COLUMN kind_source TEXT";

// Keyed by two key texts with no foreign key, so removing an entity leaves the verdict rows in
// place. The primary key is ordered: (x, y) and (y, x) would be two rows.
constexpr std::string_view kVerdicts = R"sql(
CREATE TABLE IF NOT EXISTS memory_entity_alias_verdicts (
  a_key TEXT NOT NULL,
  b_key TEXT NOT NULL,
  same INTEGER NOT NULL,
  judged_at TEXT NOT NULL,
  PRIMARY KEY (a_key, b_key)
);
)sql";

// One row per ordered pair of entities. The primary key serves lookups by a_id; the extra index
// serves those by b_id, including the cascade when that entity is deleted.
constexpr std::string_view kRelations = R"sql(
CREATE TABLE IF NOT EXISTS memory_entity_relations (
  a_id INTEGER NOT NULL REFERENCES memory_entities(id) ON DELETE CASCADE,
  b_id INTEGER NOT NULL REFERENCES memory_entities(id) ON DELETE CASCADE,
  predicate TEXT NOT NULL,
  subject_is_a INTEGER NOT NULL DEFAULT 1,
  confidence TEXT,
  evidence_chunk_id TEXT,
  judged_at TEXT NOT NULL,
  PRIMARY KEY (a_id, b_id)
);
CREATE INDEX IF NOT EXISTS idx_memory_entity_relations_b ON memory_entity_relations(b_id);
)sql";

// At least three characters after the "@", the first a letter: "@x_1" matches, "@jo" does not.
// Nothing is required before the "@", so it also matches inside an address.
constexpr std::string_view kHandlePattern = "@[A-Za-z][A-Za-z0-9_]{2,}";

// The last label must be two or more letters, so a full stop that closes the sentence stays
// outside the match. In "example.co.uk" the repeated group takes ".co" and the last part ".uk".
constexpr std::string_view kEmailPattern =
    "[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}";

// Not glued to a word or a version segment: one separating character (or
// the start of a line) before group 1, the number itself, which is either
// an optional country code with 3-3-4 digits (the first three possibly in
// parentheses) or a country code with three or four groups of 2 to 4
// digits, and a word boundary after it.
constexpr std::string_view kPhonePattern =
    "(?:(?:^|[^\\w.]))"
    "("
    "(?:\\+\\d{1,3}[\\s.-]?)?(?:\\(\\d{3}\\)|\\d{3})[\\s.-]\\d{3}[\\s.-]\\d{4}"
    "|"
    "\\+\\d{1,3}(?:[\\s.-]\\d{2,4}){3,4}"
    ")"
    "\\b";

// A word of one capital and lower-case letters only, in the Unicode sense.
constexpr std::string_view kCapitalisedPattern = "\\A\\p{Uppercase}\\p{Lowercase}*\\z";

// Runs from the static initialisers below, so a bad pattern ends the process when that pattern is
// first used, not at start-up.
tokenizer::Regex compiled(std::string_view pattern, const char* label) {
  auto re = tokenizer::Regex::compile(pattern);
  if (!re) {
    std::fprintf(stderr, "%s: %s\n", label, re.error().message().c_str());
    std::abort();
  }
  return std::move(*re);
}

// A function-local static is initialised once even when several threads arrive together, and the
// reference stays valid until the process exits.
const tokenizer::Regex& handle_regex() {
  static const tokenizer::Regex re = compiled(kHandlePattern, "handle regex");
  return re;
}
const tokenizer::Regex& email_regex() {
  static const tokenizer::Regex re = compiled(kEmailPattern, "email regex");
  return re;
}
const tokenizer::Regex& phone_regex() {
  static const tokenizer::Regex re = compiled(kPhonePattern, "phone regex");
  return re;
}
// Reached only for words with a byte outside ASCII; is_capitalised_word settles the others by
// itself.
const tokenizer::Regex& capitalised_regex() {
  static const tokenizer::Regex re = compiled(kCapitalisedPattern, "name regex");
  return re;
}

// Entries must be lower-case, since words are lowered before the lookup. The size is explicit: a
// new word needs a larger number, and a removed one a smaller, or an empty entry is left at the
// end. "dr" is absent because it is refused only as the second word of a pair.
constexpr std::array<std::string_view, 97> kStopWords = {
    "the",  "this",  "that", "these", "those", "when", "after", "before", "every", "also",
    "note", "good",  "bad",  "why",   "how",   "what", "where", "with",   "from",  "for",
    "and",  "but",   "not",  "new",   "next",  "last", "first", "second", "your",  "our",
    "his",  "her",   "its",  "their", "one",   "two",  "three", "then",   "now",   "see",
    "use",  "run",   "add",  "set",   "get",   "step", "phase", "same",   "each",  "met",
    "told", "asked", "said", "says",  "sent",  "gave", "made",  "wrote",  "if",    "in",
    "it",   "is",    "my",   "no",    "on",    "so",   "to",    "up",     "we",    "be",
    "do",   "go",    "as",   "at",    "by",    "an",   "or",    "me",     "of",    "us",
    "he",   "am",    "hi",   "ok",    "oh",    "re",   "sr",    "jr",     "rd",    "st",
    "sw",   "nw",    "ne",   "se",    "le",    "ln",   "ct",
};

bool is_stop_word(std::string_view lower) {
  for (std::string_view w : kStopWords)
    if (w == lower) return true;
  return false;
}

constexpr std::array<std::string_view, 5> kLegalSuffixes = {"co", "corp", "inc", "llc", "ltd"};

// Pieces of `text` between runs of Unicode white space.
std::vector<std::string_view> split_white(std::string_view text) {
  // The pieces are views into `text`, so the caller must keep its bytes alive while using them.
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    // uc::next moves `i` past the whole character, so its first byte is noted beforehand; a piece
    // must end where the white space begins.
    const std::size_t at = i;
    const bool space = uc::is_whitespace(uc::next(text, i));
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  // A last word with no white space after it is still open here.
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// `word` without the characters at either end that `keep` refuses.
template <class Keep>
std::string_view trim_by(std::string_view word, Keep keep) {
  std::size_t begin = 0;
  while (begin < word.size()) {
    std::size_t i = begin;
    if (keep(uc::next(word, i))) break;
    begin = i;
  }
  std::size_t end = word.size();
  while (end > begin) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so that a whole
    // character is tested and cut. For a closing em dash, E2 80 94, `start` goes from 94 to E2.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(word[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    if (keep(uc::next(word, i))) break;
    end = start;
  }
  return word.substr(begin, end - begin);
}

bool alphanumeric(char32_t c) { return uc::is_alphanumeric(c); }

// One capital, then lower-case letters only, more than one byte in all.
bool is_capitalised_word(std::string_view word) {
  // Counts bytes, not characters: "J" is refused, while a lone two-byte capital such as "Å" goes
  // on to the pattern.
  if (word.size() < 2) return false;
  bool ascii = true;
  for (char ch : word)
    if (static_cast<unsigned char>(ch) >= 0x80) ascii = false;
  if (ascii) {
    if (word[0] < 'A' || word[0] > 'Z') return false;
    for (std::size_t i = 1; i < word.size(); ++i)
      if (word[i] < 'a' || word[i] > 'z') return false;
    return true;
  }
  return capitalised_regex().search(word).has_value();
}

void add_org_candidates(std::string_view line, std::vector<EntityCandidate>& out) {
  for (std::string& name : org_names(line)) out.push_back({std::move(name), "org"});
}

void add_handle_candidates(std::string_view line, std::vector<EntityCandidate>& out) {
  for (const auto& [b, e] : handle_regex().find_all(line))
    out.push_back({std::string(line.substr(b, e - b)), "handle"});
}

void add_name_candidates(std::string_view line, std::vector<EntityCandidate>& out) {
  std::vector<std::string_view> words = split_white(line);
  // A word trimmed to nothing keeps its slot, so the dash in "Alice — Brown" still separates the
  // two and no pair is made.
  for (auto& w : words) w = trim_by(w, alphanumeric);
  auto usable = [](std::string_view w) {
    return !w.empty() && is_capitalised_word(w) && !is_stop_word(util::to_lower(w));
  };
  // Pairs overlap: "Anne Marie Smith" gives "Anne Marie" and "Marie Smith". Written as i + 1 <
  // size because size() - 1 would wrap round for a line without words.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string_view first = words[i];
    const std::string_view second = words[i + 1];
    if (!usable(first) || !usable(second)) continue;
    if (util::to_lower(second) == "dr") continue;
    std::string display(first);
    display += ' ';
    display += second;
    out.push_back({std::move(display), "name"});
  }
}

}  // namespace

// The core tables come first: the ALTER needs memory_entities, and the relations refer to it. The
// first failing batch ends the call, and nothing here undoes the steps before it.
Status ensure_tables(db::Connection& c) {
  if (auto s = c.execute_batch(kCoreTables); !s) return s;
  (void)c.execute_batch(kKindSource);  // fails once the column is there
  if (auto s = c.execute_batch(kVerdicts); !s) return s;
  return c.execute_batch(kRelations);
}

// All closing stops go, but only before the trim, so a second pass can change a key: "Acme. "
// gives "acme.", and that gives "acme".
std::string alias_key(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  return util::to_lower(util::trim(text));
}

std::vector<std::string> name_words(std::string_view lowered, AtSign at) {
  const bool keep_at = at == AtSign::Keep;
  std::vector<std::string> out;
  for (std::string_view piece : split_white(lowered)) {
    bool suffix = false;
    for (std::string_view s : kLegalSuffixes) suffix = suffix || piece == s;
    if (suffix) continue;
    const std::string_view kept =
        trim_by(piece, [keep_at](char32_t c) { return (keep_at && c == U'@') || uc::is_alphanumeric(c); });
    if (!kept.empty()) out.emplace_back(kept);
  }
  return out;
}

// alias_key's temporary string lives until the end of this expression, and name_words returns
// copies, so no view outlives it.
std::vector<std::string> name_tokens(std::string_view text) { return name_words(alias_key(text), AtSign::Keep); }

std::vector<EntityCandidate> extract_candidates(std::string_view text) {
  // Declared outside the branch because `text`, and every line cut from it, may point into this
  // string until the function returns.
  std::string repaired;
  if (!util::is_valid_utf8(text)) {
    repaired = util::to_valid_utf8(text);
    text = repaired;
  }
  std::vector<EntityCandidate> found;
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view line = util::trim(util::next_line(rest));
    // next_line has already moved `rest` on, so skipping a line cannot stall the loop. Any line
    // starting with "#" counts as a heading, with or without a space after it.
    if (line.empty() || line.front() == '#') continue;
    add_org_candidates(line, found);
    add_handle_candidates(line, found);
    add_name_candidates(line, found);
  }
  // Organisations are collected before name pairs on each line, so where both find "Acme Labs" the
  // "org" entry is kept.
  std::unordered_set<std::string> seen;
  std::vector<EntityCandidate> out;
  for (EntityCandidate& c : found)
    if (seen.insert(alias_key(c.display)).second) out.push_back(std::move(c));
  return out;
}

// Works in two passes: addresses are replaced first, then phone numbers are sought in that result.
std::string mask_contacts(std::string_view text) {
  std::string repaired;
  if (!util::is_valid_utf8(text)) {
    repaired = util::to_valid_utf8(text);
    text = repaired;
  }
  std::string no_email;
  std::size_t last = 0;
  for (const auto& [b, e] : email_regex().find_all(text)) {
    no_email.append(text.substr(last, b - last));
    no_email += "[email]";
    last = e;
  }
  no_email.append(text.substr(last));

  const tokenizer::Regex& phone = phone_regex();
  const std::string_view s = no_email;
  std::string out;
  last = 0;
  std::size_t from = 0;
  while (from <= s.size()) {
    auto groups = phone.search(s, from);
    if (!groups || groups->size() < 2 || !(*groups)[0] || !(*groups)[1]) break;
    const auto [b, e] = *(*groups)[0];
    // The whole match may include the one character before the number. Copying up to group 1 keeps
    // it: in "call 555-123-4567" the space survives and the output is "call [phone]".
    const std::size_t number = (*groups)[1]->first;
    out.append(s.substr(last, number - last));
    out += "[phone]";
    last = e;
    // Resumes right at the end of the number, leaving the next character free to be the separator
    // before another one. An empty match would move on by one byte, so the loop always advances.
    from = e > b ? e : e + 1;
  }
  out.append(s.substr(last));
  return out;
}

}  // namespace orv::memory::entities
