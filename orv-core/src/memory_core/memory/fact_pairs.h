// The pieces of the near-duplicate passes: a loaded chunk, the canonical
// ranking, word sets and value signatures, the value-conflict test, the
// conflict candidates and the disjoint-set union. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orv::memory::fact_groups {

// One chunk as a dedup pass loads it.
struct DedupChunk {
  std::string id;
  std::string scope;       // "web" (near-duplicate passes) or "" (absorb) when NULL
  std::string text;
  std::string created_at;  // "" when NULL
  bool pinned = false;
  std::string chunk_tag;   // "" when NULL
  bool hidden = false;     // invalid_at is set
  std::vector<float> embedding;
};

// One pair that passed both gates but states differing values: the older
// chunk (smaller created_at, the pair's first on a tie) and the newer one,
// by position in the loaded list, and the values each holds alone, joined
// with ", " in signature order.
struct ValueConflictCandidate {
  std::size_t older = 0;
  std::size_t newer = 0;
  double cosine = 0;
  std::string older_values;
  std::string newer_values;
  friend bool operator==(const ValueConflictCandidate&, const ValueConflictCandidate&) = default;
};

// Negative, zero or positive as `a` ranks below, level with or above `b`
// as a group's canonical: live over hidden, pinned over not, native over
// "capture:" over "import:", prose over scaffolding, more distinct words,
// later created_at. The caller lets the later member win a full tie.
int compare_canonical_rank(const DedupChunk& a, const DedupChunk& b);

// The tag a group's canonical inherits: "IDENTITY" when any member has it,
// else "PREF" when any has it, else the first non-empty tag; nothing when
// no member has one.
std::optional<std::string> group_tag(std::span<const DedupChunk* const> members);

using WordSet = std::unordered_set<std::string>;

// The lower-cased words of at least three bytes of the text's lines:
// heading lines skipped, the first metadata stamp run ("scope:… page:… |")
// of each line cut out, words split at every character that is not a
// Unicode letter or digit.
WordSet content_words(std::string_view text);

// Jaccard overlap of two word sets; 0 when either is empty.
double word_overlap(const WordSet& a, const WordSet& b);

// Cosine of two vectors in 64-bit sums, clamped to 0..1; 0 when the
// lengths differ, either is empty or a norm is 0.
double cosine(std::span<const float> a, std::span<const float> b);

// The Euclidean norm of a vector in 64-bit sums.
double vector_norm(std::span<const float> v);
// cosine() of two vectors whose norms were taken beforehand: the same
// value, from one dot product, for passes that compare a vector many times.
double cosine_with_norms(std::span<const float> a, double norm_a, std::span<const float> b, double norm_b);

// The little-endian 32-bit floats of a stored blob; trailing bytes that
// make no whole float are ignored.
std::vector<float> decode_embedding(std::string_view blob);

enum class ValueKind { Money, Percent, Date, Decimal, Integer, Other };
ValueKind value_kind(std::string_view value);

using ValueSignature = std::set<std::string>;

// Both signatures non-empty and unequal, and for some kind other than
// Other present on both sides each side holds a value the other lacks.
bool values_conflict(const ValueSignature& a, const ValueSignature& b);

struct ConflictPair {
  std::size_t a = 0;
  std::size_t b = 0;
  double cosine = 0;
};

// One candidate per pair, in the same order.
std::vector<ValueConflictCandidate> build_conflict_candidates(std::span<const ConflictPair> pairs,
                                                              std::span<const DedupChunk> chunks,
                                                              std::span<const ValueSignature> signatures);

// Joins the sets of x and y (path halving); the root x had.
std::size_t union_sets(std::vector<std::size_t>& parent, std::size_t x, std::size_t y);
// The root of x's set, with path halving.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t x);

}  // namespace orv::memory::fact_groups
