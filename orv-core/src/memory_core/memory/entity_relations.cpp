// The entity relation pass.
#include "memory/entity_relations.h"

#include <fmt/format.h>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory/alias_judge.h"
#include "memory/entity_kinds.h"
#include "memory/stderr_line.h"
#include "util/env.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::entities {
namespace {

// Asks a language model how pairs of entities that share text are related, and stores its
// verdicts. run_relations_cycle is the outer step: it checks relations_due, runs judge_relations
// with limits from the environment, and turns a failure into a log line. judge_relations picks
// unjudged pairs, gathers evidence, sends one prompt for the whole batch and stores what could be
// read from the answer. Pairs, evidence and verdicts are tied together by position, so the list of
// pairs must keep its order from prompt to storage.
constexpr std::int64_t kDefaultMaxUnclassified = 5;
constexpr std::int64_t kDefaultMinShared = 2;
constexpr std::uint64_t kDefaultPerCycle = 10;

// Joined by line breaks in relations_system_prompt. The output format asked for here must stay in
// step with judge_relations, which looks for the "relations" key, and with the pair numbers
// written by relations_user_prompt.
constexpr std::string_view kRelationsSystemLines[] = {
    "You are given NUMBERED pairs of names from someone's personal memory, with the text that mentions both. For "
    "each pair, say how they are actually related according to that text, and in which direction.",
    "- Pick one predicate: works_at, works_with, founded, member_of, reports_to, met_with, introduced, signed, "
    "invested_in, advises, located_in, built, uses, depends_on, blocked_by, part_of, related_to.",
    "- works_at means employed by, or holding a role or title at, an organization. Working WITH someone, or doing "
    "project work THROUGH or ALONGSIDE an organization, is works_with \u2014 never works_at. \"A works with B "
    "through Acme\" gives A works_with B and A works_with Acme.",
    "- \"subject\" says which side acts: for \"A works_at B\" the subject is a. Get this right \u2014 the reverse "
    "is a different claim.",
    "- Use related_to only when they are clearly connected but nothing above fits.",
    "- Use none when the text shows NO actual relationship and the two names merely appear near each other. This "
    "is common and is the correct answer more often than you expect.",
    "A pair may show several evidence lines; judge from all of them, and prefer the most specific.",
    "Judge only from the evidence shown; do not infer from world knowledge.",
    "Output STRICT JSON only: {\"relations\": [{\"pair\": 1, \"predicate\": \"founded\", \"subject\": \"a\", "
    "\"confidence\": \"high\"}, ...]} \u2014 one entry per input pair, no prose.",
};

// The first 400 characters of a chunk as stored; empty when it cannot be
// read.
std::string chunk_excerpt(db::Database& db, std::string_view chunk_id) {
  return db.with([&](db::Connection& c) -> std::string {
    // SQLite's substr counts characters of a text value, not bytes, so the cut does not split a
    // multi-byte character.
    auto text = c.query_optional_text("SELECT substr(text, 1, 400) FROM memory_chunks WHERE id = ?1", chunk_id);
    if (!text || !*text) return {};
    return std::move(**text);
  });
}

// The evidence text of `pair`, which takes the id of the chunk it shows.
std::string gather_evidence(db::Database& db, EntityPair& pair) {
  auto rows = shared_chunks(db, pair.a_id, pair.b_id);
  // A failed query is treated like no shared chunks: the pair keeps its evidence_id, and an
  // excerpt of that chunk serves as evidence.
  if (!rows || rows->empty()) return chunk_excerpt(db, pair.evidence_id);
  // The first shared chunk becomes the pair's evidence, so the id handed on to storage belongs to
  // text the model was shown.
  pair.evidence_id = rows->front().id;
  std::string out;
  for (const std::string& line : flatten_excerpts(*rows)) {
    // The label goes between lines only, because relations_user_prompt already writes the one
    // before the first.
    if (!out.empty()) out += "\n  evidence: ";
    out += line;
  }
  return out;
}

// An optional sign, then decimal digits that fit 64 bits.

}  // namespace

std::string relations_user_prompt(const std::vector<EntityPair>& pairs, const std::vector<std::string>& evidence) {
  std::string out = "Judge each pair:\n\n";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const EntityPair& p = pairs[i];
    // Numbering starts at 1, as in the example of the system prompt, so pair 1 is index 0.
    out += "PAIR " + std::to_string(i + 1) + ":\n";
    out += "  a = " + p.a_canonical + " (" + p.a_kind + ")\n";
    out += "  b = " + p.b_canonical + " (" + p.b_kind + ")\n";
    out += "  evidence: ";
    if (i < evidence.size()) out += util::trim(evidence[i]);
    out += "\n\n";
  }
  out += "JSON only.";
  return out;
}

std::string relations_system_prompt() {
  std::string out;
  for (std::string_view line : kRelationsSystemLines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

Result<RelationCounts> judge_relations(db::Database& db, const config::memory_config::MemoryConfig& config,
                                       std::int64_t min_shared, std::uint64_t cap) {
  if (auto s = ensure_tables_locked(db); !s) return fail(s.error());
  auto pairs = unjudged_pairs(db, min_shared, cap);
  if (!pairs) return fail(pairs.error());

  std::vector<std::string> evidence;
  evidence.reserve(pairs->size());
  // The loop needs a reference: gather_evidence changes evidence_id, and the changed pairs are
  // what is stored later.
  for (EntityPair& pair : *pairs) evidence.push_back(gather_evidence(db, pair));
  // Without pairs the model is not called.
  if (pairs->empty()) return RelationCounts{};

  auto answer = ask_entity_model(config, relations_user_prompt(*pairs, evidence), relations_system_prompt(),
                                 "entity_relations", "entity-relations llm_completion");
  if (!answer) return fail(answer.error());

  std::vector<RelationVerdict> verdicts;
  // An answer of another shape, or one without "relations", leaves the verdicts empty. That ends
  // in zero counts and no error, and nothing is stored for the batch.
  if (answer->is_object()) {
    if (auto items = answer->find("relations"); items != answer->end())
      verdicts = collect_relation_verdicts(*items, pairs->size());
  }
  if (verdicts.empty()) return RelationCounts{};

  // Taken once, so all verdicts of a batch carry the same time.
  const std::string judged_at = rfc3339_now();
  RelationCounts counts;
  if (auto s = store_relation_verdicts(db, verdicts, *pairs, judged_at, counts.judged, counts.related); !s)
    return fail(s.error());
  return counts;
}

bool relations_forced() {
  const auto value = env::get("ORV_ENTITY_RELATIONS_FORCE");
  // The match is exact and case-sensitive: "1" forces the pass, "TRUE" or "on" does not.
  return value && (*value == "true" || *value == "yes" || *value == "1");
}

std::int64_t relations_max_unclassified() {
  // A missing or unparsable variable gives the default; the two readers below work the same way.
  return util::parse_i64(env::get("ORV_ENTITY_RELATIONS_MAX_UNCLASSIFIED")).value_or(kDefaultMaxUnclassified);
}

std::int64_t relations_min_shared() {
  return util::parse_i64(env::get("ORV_ENTITY_RELATIONS_MIN_SHARED")).value_or(kDefaultMinShared);
}

std::uint64_t relations_per_cycle() {
  return util::parse_u64(env::get("ORV_ENTITY_RELATIONS_PER_CYCLE")).value_or(kDefaultPerCycle);
}

bool relations_due(db::Database& db) {
  if (relations_forced()) return true;
  auto unclassified = db.with([](db::Connection& c) {
    return c.query_int("SELECT COUNT(*) FROM memory_entities WHERE kind_source IS NULL");
  });
  // The pass waits until few entities lack a kind_source, since the kinds are part of the prompt.
  // With the default of 5, five such entities still allow it and six do not. A failed count means
  // not due.
  return unclassified && *unclassified <= relations_max_unclassified();
}

void run_relations_cycle(db::Database& db, const config::memory_config::MemoryConfig& config) {
  if (!relations_due(db)) return;
  auto counts = judge_relations(db, config, relations_min_shared(), relations_per_cycle());
  if (!counts) {
    // The error stops here, so a failed pass does not reach the caller.
    write_stderr_line("[entity-relations] non-fatal: " + counts.error().chain());
    return;
  }
  if (counts->judged > 0)
    write_stderr_line(fmt::format("[entity-relations] {} pair(s) judged, {} with a real relation", counts->judged,
                                  counts->related));
}

}  // namespace orv::memory::entities
