// The claim check of extracted memory bullets: for each bullet, one LLM
// question whether the conversation it came from states or directly implies
// it. A failed call or an answer that is neither yes nor no leaves that
// bullet's verdict unknown; the check as a whole never fails.
//
// Blocking (one LLM call per bullet, one after another). Re-entrant.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::memory_extraction {

enum class ClaimVerdict { supported, rejected, unknown };

// The plain claim of a bullet: leading "-" and "*" markers (and the white
// space around them) and then one leading bracketed upper-case tag such as
// "[DECISION]" taken off, the rest trimmed. May be empty.
std::string claim_text(std::string_view bullet);

// The question asked for one claim (lines joined by "\n", no final line end).
std::string claim_prompt(std::string_view source, std::string_view claim);

// The verdict an answer gives: trimmed and upper-cased, "YES…" is supported,
// "NO…" rejected (so "not" is too), anything else unknown.
ClaimVerdict verdict_of_answer(std::string_view answer);

// One (bullet, verdict) per bullet, in order, each bullet as given. `source`
// is the conversation's lines joined by "\n" and trimmed; the caller checks
// only a non-empty source. A bullet whose claim is empty is unknown without
// a call. A failed call prints "[extract-verify] check could not run: "
// with the error's causes on standard error and leaves the bullet unknown.
std::vector<std::pair<std::string, ClaimVerdict>> verify_claims(
    const config::memory_config::MemoryConfig& config, std::string_view source,
    std::span<const std::string> bullets);

}  // namespace orv::memory_extraction
