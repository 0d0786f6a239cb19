// The pieces of one scan: the window, its candidates and their lookup, the
// keyword and semantic scores, the bands and the action verbs.
#include "intent_signal/intent_signal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "db/database.h"
#include "tokenizer/unicode.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::intent_signal {
namespace {

// Cuts a prompt down to a short window, turns the window into candidate texts, looks these up in
// one SQL statement and scores the rows found. extract_scan_window feeds keyword_candidates, whose
// result goes to match_intent_keywords; each row can then be rated by score_keyword against the
// same window. The remaining functions map semantic similarity to a confidence, a confidence to a
// band, and decide whether a prompt asks for an action. Word splitting goes through words_of,
// which needs valid UTF-8, so functions that take raw text repair it first.
constexpr std::array<std::string_view, 35> kGenericWords = {
    "system", "memory", "check", "status",   "health", "performance", "test",  "fix",   "build",
    "run",    "code",   "data",  "file",     "info",   "show",        "get",   "make",  "use",
    "the",    "and",    "for",   "with",     "plan",   "refactor",    "api",   "task",  "issue",
    "bug",    "feature", "review", "update", "change", "work",        "thing", "stuff"};

constexpr std::array<std::string_view, 58> kDefaultVerbs = {
    "run",      "start",      "stop",    "kill",    "restart", "execute", "launch",    "show",
    "list",     "display",    "open",    "close",   "view",    "take",    "capture",   "screenshot",
    "analyze",  "audit",      "lint",    "test",    "build",   "compile", "deploy",    "check",
    "fetch",    "search",     "find",    "lookup",  "query",   "get",     "create",    "make",
    "generate", "write",      "add",     "update",  "change",  "modify",  "edit",      "set",
    "configure", "delete",    "remove",  "drop",    "clean",   "clear",   "install",   "uninstall",
    "send",     "post",       "push",    "pull",    "sync",    "diagnose", "debug",    "profile",
    "trace",    "inspect"};

constexpr std::string_view kNewMessage = "User's new message:";
// Left without its ">" because attributes may follow the tag name.
constexpr std::string_view kEnvelopeOpen = "<untrusted_channel_message";
constexpr std::string_view kEnvelopeClose = "</untrusted_channel_message>";

constexpr std::string_view kLookupSelect =
    "SELECT im.keyword, im.server_name, COALESCE(im.tool_name, '') as tool_name, "
    "COALESCE(im.priority, 1) as priority";
constexpr std::string_view kLookupFrom = "FROM intent_mappings im";
// The left join keeps mappings whose server has no row; their ms columns are NULL, which the
// filter below lets through. A server with active = 0 is dropped.
constexpr std::string_view kLookupJoin = "LEFT JOIN mcp_servers ms ON im.server_name = ms.name";
constexpr std::string_view kLookupActive =
    "AND (ms.active = 1 OR ms.active IS NULL OR ms.name IS NULL)";

// The pieces of `text` between runs of Unicode white space. `text` must be
// valid UTF-8.
std::vector<std::string_view> words_of(std::string_view text) {
  // The result holds views into text, so the caller's string must outlive it.
  std::vector<std::string_view> words;
  // start is npos between words and otherwise the first byte of the current word.
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    // next moves i past one whole character, so at keeps the byte where it began.
    const char32_t c = tokenizer::unicode::next(text, i);
    if (tokenizer::unicode::is_whitespace(c)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // A word that runs to the end has no white space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    if (!tokenizer::unicode::is_whitespace(tokenizer::unicode::next(text, i)))
      return text.substr(at);
  }
  return {};
}

std::string joined(std::span<const std::string_view> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

// `word` without leading and trailing characters that are neither letters
// nor digits.
std::string_view strip_non_alphanumeric(std::string_view word) {
  // last is the end of the last letter or digit, one past its final byte. "(run!)" gives first 1
  // and last 4, so "run"; marks inside a word, as in "re-run", stay.
  std::size_t first = 0, last = 0;
  bool seen = false;
  std::size_t i = 0;
  while (i < word.size()) {
    const std::size_t at = i;
    const char32_t c = tokenizer::unicode::next(word, i);
    if (tokenizer::unicode::is_alphanumeric(c)) {
      if (!seen) first = at;
      seen = true;
      last = i;
    }
  }
  return seen ? word.substr(first, last - first) : std::string_view();
}

}  // namespace

Band band(std::int32_t confidence) {
  if (confidence >= kAutoRouteFloor) return Band::AutoRoute;
  if (confidence >= kFireFloor) return Band::Advisory;
  return Band::Silent;
}

std::string_view band_name(Band b) {
  switch (b) {
    case Band::AutoRoute:
      return "auto-route";
    case Band::Advisory:
      return "advisory";
    case Band::Silent:
      break;
  }
  return "silent";
}

std::string extract_scan_window(std::string_view prompt_in) {
  // Splitting needs valid UTF-8; valid text comes back unchanged.
  const std::string repaired = util::to_valid_utf8(prompt_in);
  // A view into repaired, re-sliced by each step below; the final join copies the words out before
  // repaired goes away.
  std::string_view text = repaired;
  if (const auto at = text.find(kNewMessage); at != std::string_view::npos) {
    text = trim_start(text.substr(at + kNewMessage.size()));
  }
  const auto open = text.find(kEnvelopeOpen);
  const auto close = text.find(kEnvelopeClose);
  // Both markers must be present and in order, otherwise the text is kept whole.
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    // The ">" must come before the closing marker; an opening tag that is never finished leaves
    // the text unchanged.
    const auto gt = text.find('>', open + kEnvelopeOpen.size());
    if (gt != std::string_view::npos && gt < close)
      text = util::trim(text.substr(gt + 1, close - gt - 1));
  }
  // Runs after the envelope is removed, so only a fence in the user's own text counts. A fence at
  // the very start leaves nothing, and the window is empty.
  if (const auto fence = text.find("```"); fence != std::string_view::npos)
    text = text.substr(0, fence);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = util::next_line(rest);
    if (util::trim(line).empty()) continue;
    auto words = words_of(line);
    if (words.size() > kMaxWindowWords) words.resize(kMaxWindowWords);
    return joined(words);
  }
  return {};
}

std::vector<std::string> keyword_candidates(std::string_view window) {
  const std::vector<std::string_view> words = words_of(window);
  const std::size_t n = words.size();
  std::vector<std::string> out;
  // Duplicates do not use up the cap. The linear search stays cheap because the list holds at most
  // 50 texts.
  auto add = [&](std::string text) {
    if (out.size() >= kMaxCandidates) return;
    if (std::ranges::find(out, text) == out.end()) out.push_back(std::move(text));
  };
  // Added first so that the cap cannot push out the text that can score as an exact match.
  if (n >= 2) add(joined(words));
  // Longer runs come first and win the places under the cap. "a b c" gives "a b c", "a b", "b c",
  // "a", "b", "c". A window of 50 distinct words gives itself, 47 runs of four and 2 runs of
  // three, which fills the 50 places before any pair or single word.
  for (std::size_t size : {4, 3, 2, 1}) {
    if (size > n) continue;
    // Written as i + size <= n rather than with a subtraction, which could wrap in unsigned
    // arithmetic.
    for (std::size_t i = 0; i + size <= n && out.size() < kMaxCandidates; ++i)
      add(joined(std::span(words).subspan(i, size)));
  }
  return out;
}

Result<std::vector<KeywordRow>> match_intent_keywords(db::Database& db,
                                                      std::span<const std::string> candidates) {
  // Candidates are bound as parameters, so their text never becomes part of the SQL. Without
  // candidates the list is "IN ()", which SQLite accepts and which matches no row.
  std::string placeholders;
  for (std::size_t i = 0; i < candidates.size(); ++i) placeholders += i ? ",?" : "?";
  return db.with([&](db::Connection& c) -> Result<std::vector<KeywordRow>> {
    // An old or partial database may lack the servers table: then every
    // mapping counts as belonging to an unregistered server.
    auto servers = c.query_exists(
        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'mcp_servers'");
    const bool join = servers && *servers;
    std::string sql = std::string(kLookupSelect) + "\n" + std::string(kLookupFrom) + "\n" +
                      (join ? std::string(kLookupJoin) : std::string()) + "\n" +
                      "WHERE im.keyword IN (" + placeholders + ")\n" +
                      (join ? std::string(kLookupActive) : std::string());
    // At most 50 placeholder counts, each with or without the join: few
    // enough texts to keep prepared.
    auto stmt = c.cached(sql);
    if (!stmt) return fail(stmt.error());
    // SQLite numbers its parameters from 1, hence the i + 1.
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if (auto bound = stmt->bind(static_cast<int>(i + 1), std::string_view(candidates[i]));
          !bound)
        return fail(bound.error());
    std::vector<KeywordRow> rows;
    while (true) {
      auto more = stmt->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto keyword = stmt->read_text(0);
      auto server = stmt->read_text(1);
      auto tool = stmt->read_text(2);
      auto priority = stmt->read_int(3);
      // The priority is read wider than the field, so a value outside 32 bits drops the row
      // instead of being narrowed.
      if (!keyword || !server || !tool || !priority || *priority < INT32_MIN ||
          *priority > INT32_MAX)
        continue;
      rows.push_back({std::move(*keyword), std::move(*server), std::move(*tool),
                      static_cast<std::int32_t>(*priority)});
    }
    return rows;
  });
}

bool is_generic_word(std::string_view word) {
  return std::ranges::find(kGenericWords, word) != kGenericWords.end();
}

IntentMatch score_keyword(const KeywordRow& row, std::string_view window) {
  // These copies need names because words_of returns views into the string it is given.
  const std::string keyword_text = util::to_valid_utf8(row.keyword);
  const std::string window_text = util::to_valid_utf8(window);
  const std::size_t k = words_of(keyword_text).size();
  // At least 1, so an empty window does not divide by zero.
  const std::size_t f = std::max<std::size_t>(1, words_of(window_text).size());
  // Stays 0 for a keyword without words, which then can only gain from equality with the window.
  std::int32_t score = 0;
  if (k >= 4) {
    score = 95;
  } else if (k == 3) {
    score = 90;
  } else if (k == 2) {
    score = 75;
  } else if (k == 1) {
    // The generic list is lower case and compared exactly, so "build" gives 30 but "Build" gives
    // 60.
    score = is_generic_word(row.keyword) ? 30 : 60;
  }
  if (f <= 10) {
    // "weather forecast" in "weather forecast today" has k 2 and f 3, so coverage is about 0.67
    // and the score 75 + 20 = 95. "weather" in "check weather" covers exactly 0.5, which is not
    // above the limit, and stays at 60.
    const double coverage = static_cast<double>(k) / static_cast<double>(f);
    if (coverage > 0.8) {
      score += 40;
    } else if (coverage > 0.5) {
      score += 20;
    }
  }
  // Lifts a generic word that is the whole window: "build" alone has 30 + 40 = 70 and becomes 100.
  if (row.keyword == window && score < 100) score = 100;
  // Four words with full coverage would reach 95 + 40 = 135 without the cap.
  score = std::min(score, 100);
  return IntentMatch{row.keyword, row.server_name, row.tool_name, score, k, row.priority};
}

float semantic_floor() {
  const auto value = env::get("ORV_INTENT_SEMANTIC_FLOOR");
  if (!value) return kDefaultSemanticFloor;
  const std::string_view text = *value;
  float parsed = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The whole text must be used up, so a number followed by other characters is refused.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    // from_chars refuses a leading "+", which a decimal setting may carry.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
      // Parses again from after the "+". The check above has ruled out a second sign, so "+-0.5"
      // gives the default.
      const auto [end2, ec2] = std::from_chars(text.data() + 1, text.data() + text.size(), parsed);
      if (ec2 != std::errc() || end2 != text.data() + text.size()) return kDefaultSemanticFloor;
    } else {
      return kDefaultSemanticFloor;
    }
  }
  // Phrased as a negated range because from_chars accepts "nan", and NaN fails every comparison;
  // it therefore gives the default too.
  if (!(parsed >= 0.0f && parsed <= 1.0f)) return kDefaultSemanticFloor;
  return parsed;
}

std::int32_t semantic_confidence(float score) {
  // A score of 0.7 gives 0.25 * 60 + 50 = 65. A score of 0.3 gives 41 and is raised to 50, and
  // 0.95 gives 80 and is lowered to 74.
  float confidence = (score - 0.45f) * 60.0f + 50.0f;
  // The negated test also catches NaN, whose conversion to an integer would be undefined.
  if (!(confidence >= 50.0f)) confidence = 50.0f;
  // The cap is one below kAutoRouteFloor, so a semantic match alone stays in the advisory band.
  if (confidence > 74.0f) confidence = 74.0f;
  return static_cast<std::int32_t>(confidence);
}

std::span<const std::string_view> default_action_verbs() { return kDefaultVerbs; }

std::vector<std::string> action_verbs() {
  const auto value = env::get("ORV_INTENT_VERB_LIST");
  if (!value) return {kDefaultVerbs.begin(), kDefaultVerbs.end()};
  // Blank differs from unset: the empty list makes is_actionable accept every prompt, while unset
  // brings in the defaults.
  if (util::trim(*value).empty()) return {};
  return parse_verb_list(*value);
}

bool is_actionable(std::string_view window, std::string_view prompt,
                   std::span<const std::string> verbs) {
  if (verbs.empty()) return true;
  const std::string window_text = util::to_valid_utf8(window);
  for (std::string_view word : words_of(window_text)) {
    const std::string_view bare = strip_non_alphanumeric(word);
    // The comparison respects case: "Stop!" is stripped to "Stop", which does not equal the
    // default verb "stop".
    if (std::ranges::find(verbs, bare) != verbs.end()) return true;
  }
  // The slash test looks at the whole prompt, not the window, which may begin further in.
  const std::string prompt_text = util::to_valid_utf8(prompt);
  return trim_start(prompt_text).starts_with('/');
}

}  // namespace orv::intent_signal
