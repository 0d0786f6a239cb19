// The alias judge: one LLM completion that tells, for each of a list of
// pairs of names or handles, whether both name the same person, company or
// project; and the verdict table that keeps every answer, so that a pair of
// alias keys is asked about once in the life of a memory.db.
//
// The judge keeps nothing and blocks its thread for the whole completion;
// the verdict reads and writes run on a connection the caller holds.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::memory::entities {

// Two display texts, as they were seen in memory.
using AliasPair = std::pair<std::string, std::string>;

// The judge's system text.
extern const std::string_view kAliasJudgeSystem;

// The judge's user text: one numbered line per pair,
// `1. "Alice Brown"  vs  "A. Brown"`, displays unescaped, joined by line
// feeds with none after the last.
std::string alias_judge_prompt(std::span<const AliasPair> pairs);

// The verdicts in a judge's answer: the JSON array of booleans cut from the
// first "[" through the last "]", exactly one per pair. Fails with "no JSON
// array in judge output", the parser's message, or "judge returned N
// verdicts for M pairs".
Result<std::vector<bool>> read_alias_verdicts(std::string_view answer, std::size_t pairs);

// Asks the configured LLM about every pair in one completion; true where
// both texts name the same entity, in pair order. A failing completion's
// error comes back unchanged.
Result<std::vector<bool>> judge_alias_pairs(const config::memory_config::MemoryConfig& config,
                                            std::span<const AliasPair> pairs);

// An ordered pair of alias keys: the smaller first (byte order).
using KeyPair = std::pair<std::string, std::string>;
KeyPair ordered_keys(std::string_view a, std::string_view b);

// Every pair of keys that has a verdict, whichever it was. Rows that cannot
// be read are left out; a query that cannot run is an error.
Result<std::set<KeyPair>> read_judged_pairs(db::Connection& c);

// Stores (or replaces) the verdict on the two keys, ordered as above;
// `judged_at` is the RFC 3339 time of the verdict. Commits on its own
// unless the caller holds a transaction.
Status store_alias_verdict(db::Connection& c, std::string_view a_key, std::string_view b_key,
                           bool same, std::string_view judged_at);

// The current UTC time as RFC 3339 with "+00:00" and a fraction of 3, 6 or
// 9 digits when it has one.
std::string rfc3339_now();

}  // namespace orv::memory::entities
