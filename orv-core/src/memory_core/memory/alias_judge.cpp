// The alias judge's prompt, call and answer, and its verdict table.
#include "memory/alias_judge.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>

#include "config/memory_config.h"
#include "llm/llm_complete.h"
#include "user_time/time_text.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::entities {

// The reply format asked for here is the one read_alias_verdicts parses, so the two must change
// together.
const std::string_view kAliasJudgeSystem =
    "You decide whether two names/handles refer to the SAME real-world person, company, or "
    "project (an alias, a handle, a short form). Different people at the same company are NOT "
    "the same entity. A product and its company are NOT the same entity. Be conservative. Reply "
    "with ONLY a JSON array of booleans, one per numbered pair, e.g. [true,false].";

std::string alias_judge_prompt(std::span<const AliasPair> pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '\n';
    // Numbering starts at 1, and the answer is matched to the pairs by this order alone.
    out += fmt::format("{}. \"{}\"  vs  \"{}\"", i + 1, pairs[i].first, pairs[i].second);
  }
  return out;
}

Result<std::vector<bool>> read_alias_verdicts(std::string_view answer, std::size_t pairs) {
  // Cutting from the first "[" to the last "]" drops prose or a code fence around the array.
  // Brackets in the prose itself widen the cut and normally make the parse fail.
  const auto span = util::outer_span(answer, '[', ']');
  if (!span) return fail("no JSON array in judge output");
  std::vector<bool> verdicts;
  // Both the parse and get<bool> throw, the latter on an element such as "yes". One bad element
  // refuses the whole answer, so no partial list gets out.
  try {
    // The cut starts with "[", so a document that parses is an array.
    const auto array = nlohmann::json::parse(*span);
    verdicts.reserve(array.size());
    for (const auto& v : array) verdicts.push_back(v.get<bool>());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // Verdicts belong to pairs by position, so with a missing or extra one there is no telling which
  // pair the others answer.
  if (verdicts.size() != pairs)
    return fail(fmt::format("judge returned {} verdicts for {} pairs", verdicts.size(), pairs));
  return verdicts;
}

Result<std::vector<bool>> judge_alias_pairs(const config::memory_config::MemoryConfig& config,
                                            std::span<const AliasPair> pairs) {
  auto answer = llm::llm_complete(config, alias_judge_prompt(pairs), kAliasJudgeSystem);
  if (!answer) return fail(answer.error());
  return read_alias_verdicts(*answer, pairs.size());
}

// Only the views are swapped; the copies are made on return. "robert smith" and "@rsmith" come out
// as "@rsmith", "robert smith", because "@" sorts before "r".
KeyPair ordered_keys(std::string_view a, std::string_view b) {
  if (b < a) std::swap(a, b);
  return {std::string(a), std::string(b)};
}

Result<std::set<KeyPair>> read_judged_pairs(db::Connection& c) {
  auto st = c.prepare("SELECT a_key, b_key FROM memory_entity_alias_verdicts");
  if (!st) return fail(st.error());
  std::set<KeyPair> out;
  // A step has three outcomes: an error, which discards the pairs read so far, false after the
  // last row, or true with a row to read.
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto a = st->read_text(0);
    auto b = st->read_text(1);
    // A pair left out here looks unjudged to the caller.
    if (a && b) out.emplace(std::move(*a), std::move(*b));
  }
  return out;
}

Status store_alias_verdict(db::Connection& c, std::string_view a_key, std::string_view b_key,
                           bool same, std::string_view judged_at) {
  // Ordering first makes (a, b) and (b, a) the same row, so a later verdict replaces the earlier
  // one instead of standing beside it. Lookups in the set from read_judged_pairs need keys ordered
  // the same way.
  const KeyPair keys = ordered_keys(a_key, b_key);
  auto n = c.execute(
      "INSERT OR REPLACE INTO memory_entity_alias_verdicts (a_key, b_key, same, judged_at) "
      "VALUES (?1, ?2, ?3, ?4)",
      keys.first, keys.second, std::int64_t{same ? 1 : 0}, judged_at);
  if (!n) return fail(n.error());
  return {};
}

std::string rfc3339_now() { return user_time::rfc3339_utc_text(std::chrono::system_clock::now()); }

}  // namespace orv::memory::entities
