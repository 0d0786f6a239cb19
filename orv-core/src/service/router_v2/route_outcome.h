// The semantic router's decision vocabulary: a scored candidate, the
// classification of a ranked candidate list (confident, ambiguous or no
// match), the stored-embedding leg that the shadow comparison runs when no
// keyword fits, and its switch.
//
// `classify` and the switch are pure; `semantic_outcome` embeds one text and
// reads the stored intent embeddings. Thread-safe as far as the Database and
// the embedding models are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::db {
class Database;
}

namespace orv::router_v2 {

enum class RouteKind { Confident, Ambiguous, NoMatch };

// "confident", "ambiguous" or "nomatch": the texts the shadow log stores.
std::string_view kind_name(RouteKind kind);

struct RouteCandidate {
  std::string server_name;
  std::string tool_name;
  std::string matched_text;  // the keyword as stored, or an embedding's source text
  float score = 0.0f;        // keyword 1.0, 0.8 or 0.5; semantic: the cosine

  friend bool operator==(const RouteCandidate&, const RouteCandidate&) = default;
};

// A confident outcome may carry several distinct targets; its first
// candidate is the choice. NoMatch carries none.
struct RouteOutcome {
  RouteKind kind = RouteKind::NoMatch;
  std::vector<RouteCandidate> candidates;
};

// Candidates ranked highest first. Scores below 0.5 (and NaN) are dropped;
// a "qc_load_skill" candidate wins alone (the highest, the later on ties);
// a single candidate is confident; otherwise a lead of more than 0.15 over
// the second makes the first confident alone, and a closer race is
// confident with the whole list unless a (server, tool) pair repeats before
// the walk ends, which makes it ambiguous.
RouteOutcome classify(std::vector<RouteCandidate> candidates);

// The stored-embedding leg switch: on only for exactly "1" (any other
// value, "true" included, and unset leave it off).
bool semantic_leg_enabled(std::optional<std::string_view> value);
// The same, read from ORV_ROUTER_V2_SHADOW_SEMANTIC.
bool semantic_leg_enabled();

// The query (as given) embedded with the default model and ranked against
// every stored intent embedding of the same width with a cosine of 0.45 or
// more, one candidate per (server, tool), then classified. An embedding or
// read failure is no candidate, so never an error.
RouteOutcome semantic_outcome(db::Database& db, std::string_view query);

// The floor below which a stored embedding is no semantic candidate.
inline constexpr float kSemanticCandidateFloor = 0.45f;

}  // namespace orv::router_v2
