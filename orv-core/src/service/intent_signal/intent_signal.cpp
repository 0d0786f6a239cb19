// The intent signal's switches, detector, verb list, JSON forms and signal
// log.
#include "intent_signal/intent_signal.h"

#include <algorithm>
#include <array>

#include "channel/utf8.h"
#include "db/database.h"
#include "util/env.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::intent_signal {
namespace {

// Detects scheduled or multi-step work in a prompt through substring tables, reads the environment
// switches and stores scans as signal_log rows. graph_offer works on a lower-cased copy of the
// prompt: it first turns away questions that do not ask for something to be built, then tries the
// schedule phrases before the workflow phrases. log_signal renders the matches as JSON, cuts the
// excerpt and passes both to insert_signal_log, which runs one statement under the database's
// with. No state is kept between calls.
constexpr std::uint64_t kDefaultTimeoutMs = 5000;
constexpr std::size_t kExcerptChars = 200;

constexpr std::array<std::string_view, 8> kQuestionPhrases = {
    "build", "make me", "make a", "create", "set up", "setup", "automate", "schedule"};
// Table order decides which phrase is reported, not the position in the prompt. A trailing space
// demands that another word can follow, and is trimmed off in the offer.
constexpr std::array<std::string_view, 23> kSchedulePhrases = {
    "every morning",  "every day",     "every night",     "every week",     "every month",
    "every monday",   "every tuesday", "every wednesday", "every thursday", "every friday",
    "every saturday", "every sunday",  "each morning",    "each day",       "each week",
    "whenever ",      "every time ",   "each time ",      "once a day",     "once a week",
    "daily at",       "weekly at",     "on a schedule"};
// The space in "automate " keeps "automated" from matching, and also a prompt that ends in
// "automate".
constexpr std::array<std::string_view, 7> kWorkflowPhrases = {
    "workflow",   "automation", "automate ",           "a pipeline",
    "multi-step", "multi step", "step by step process"};
// The trailing spaces make these whole words, so a prompt that starts with "island" is not taken
// for an "is " question.
constexpr std::array<std::string_view, 15> kQuestionOpenings = {
    "what ", "which ", "why ",  "how ",    "who ",   "where ", "when ", "are ",
    "is ",   "do ",    "does ", "should ", "could ", "would ", "can "};

// Off only for "0" or "false" in any case; everything else (unset, empty,
// not UTF-8) is on.
bool on_unless_off(std::string_view name) {
  const auto value = env::get(name);
  if (!value) return true;
  std::string lowered;
  // Only ASCII letters are lowered and nothing is trimmed, so " 0" leaves the switch on.
  for (char ch : *value)
    lowered += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  return lowered != "0" && lowered != "false";
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The first `count` characters of `text`.
std::string first_chars(std::string_view text, std::size_t count) {
  // Counts characters rather than bytes, so a multi-byte character is not split at the cut.
  return std::string(channel::first_scalars_view(text, count));
}

}  // namespace

std::string IntentMatch::to_json() const {
  nlohmann::ordered_json j;
  j["keyword"] = keyword;
  j["server_name"] = server_name;
  j["tool_name"] = tool_name;
  j["confidence"] = confidence;
  j["word_count"] = word_count;
  j["priority"] = priority;
  // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string IntentSignal::to_json(int indent) const {
  nlohmann::ordered_json j;
  j["matches"] = nlohmann::ordered_json::array();
  for (const IntentMatch& m : matches) {
    nlohmann::ordered_json o;
    o["keyword"] = m.keyword;
    o["server_name"] = m.server_name;
    o["tool_name"] = m.tool_name;
    o["confidence"] = m.confidence;
    o["word_count"] = m.word_count;
    o["priority"] = m.priority;
    j["matches"].push_back(std::move(o));
  }
  j["max_confidence"] = max_confidence;
  j["fire_signal"] = fire_signal;
  j["auto_route_eligible"] = auto_route_eligible;
  // A default-constructed value dumps as null, so the key is present even without an offer.
  j["graph_offer"] = graph_offer ? nlohmann::ordered_json(*graph_offer) : nlohmann::ordered_json();
  j["scan_window"] = scan_window;
  j["source"] = source;
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_enabled() { return on_unless_off("ORV_INTENT_SIGNAL_ENABLED"); }
bool auto_route_enabled() { return on_unless_off("ORV_INTENT_AUTO_ROUTE"); }

std::uint64_t timeout_ms() {
  const auto value = env::get("ORV_INTENT_SIGNAL_TIMEOUT_MS");
  if (!value) return kDefaultTimeoutMs;
  // "0" is a valid number and gives 0; only text that fails to parse falls back to the default.
  return util::parse_u64(*value).value_or(kDefaultTimeoutMs);
}

std::optional<GraphOffer> graph_offer(std::string_view prompt) {
  // Must outlive trimmed, which is a view into it.
  const std::string lowered = util::to_lower(prompt);
  const std::string_view trimmed = util::trim(lowered);
  const bool question =
      !trimmed.empty() &&
      (trimmed.ends_with('?') || std::ranges::any_of(kQuestionOpenings, [&](std::string_view o) {
         return trimmed.starts_with(o);
       }));
  if (question) {
    // A question asks about work rather than describing it, unless it asks
    // for something to be built; "could automate" only muses.
    const bool asks_to_build = std::ranges::any_of(kQuestionPhrases, [&](std::string_view p) {
      return contains(trimmed, p) && !contains(trimmed, "could " + std::string(p));
    });
    if (!asks_to_build) return std::nullopt;
  }
  // Searches the untrimmed text, where a trailing space can still complete a phrase. Schedules
  // come first, so a prompt with both "automate " and "every monday" is offered as a schedule.
  for (std::string_view p : kSchedulePhrases)
    if (contains(lowered, p)) return GraphOffer{std::string(util::trim(p)), "schedule"};
  for (std::string_view p : kWorkflowPhrases)
    if (contains(lowered, p)) return GraphOffer{std::string(util::trim(p)), "workflow"};
  return std::nullopt;
}

std::vector<std::string> parse_verb_list(std::string_view text) {
  std::vector<std::string> verbs;
  std::size_t start = 0;
  // The equality lets the loop see the empty piece after a final comma, which is then dropped. The
  // last piece sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = util::trim(text.substr(start, comma - start));
    if (!piece.empty()) {
      std::string verb(piece);
      for (char& ch : verb)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      verbs.push_back(std::move(verb));
    }
    start = comma + 1;
  }
  return verbs;
}

// Stores matches_json as given and does not read signal.matches; auto_routed is written as 0.
Result<std::uint64_t> insert_signal_log(db::Database& db, std::string_view excerpt,
                                        const IntentSignal& signal, std::string_view matches_json) {
  return db.with([&](db::Connection& c) -> Result<std::uint64_t> {
    auto r = c.execute(
        "INSERT INTO signal_log (prompt_excerpt, scan_window, matched_keywords, max_confidence, "
        "fired_signal, auto_routed, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        excerpt, std::string_view(signal.scan_window), matches_json,
        static_cast<std::int64_t>(signal.max_confidence),
        static_cast<std::int64_t>(signal.fire_signal ? 1 : 0), static_cast<std::int64_t>(0),
        std::string_view(signal.source));
    if (!r) return fail(r.error());
    return static_cast<std::uint64_t>(*r);
  });
}

void log_signal(db::Database& db, std::string_view prompt, const std::vector<IntentMatch>& matches,
                const IntentSignal& signal) {
  // Logs the matches argument rather than signal.matches; an empty list gives "[]".
  std::string json = "[";
  for (std::size_t i = 0; i < matches.size(); ++i) json += (i ? "," : "") + matches[i].to_json();
  json += "]";
  (void)insert_signal_log(db, first_chars(prompt, kExcerptChars), signal, json);
}

}  // namespace orv::intent_signal
