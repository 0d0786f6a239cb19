// Ranking, word sets, vectors and value conflicts of the near-duplicate passes.
#include "memory/fact_pairs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "memory/text_similarity.h"
#include "memory/vector_legs.h"
#include "tokenizer/regex.h"
#include "util/text.h"

namespace orv::memory::fact_groups {

namespace {

// A run of metadata stamps closed by " |", the prefix stamped memory lines
// carry in front of their text.
constexpr std::string_view kStampPattern =
    R"(\b(?:scope|project|page|ref|at|principal):\S+(?:\s+(?:scope|project|page|ref|at|principal):\S+)*\s+\|)";

// Compiled on first use and kept for the life of the process; initialization of a local static is
// thread-safe. The pattern is a constant, so a compile failure is a programming error and aborts
// instead of reaching callers.
const tokenizer::Regex& stamp_regex() {
  static const tokenizer::Regex compiled = [] {
    auto re = tokenizer::Regex::compile(kStampPattern);
    if (!re) {
      std::fprintf(stderr, "stamp regex: %s\n", re.error().message().c_str());
      std::abort();
    }
    return std::move(*re);
  }();
  return compiled;
}

// Gives 1, 0 or -1 using only operator<. Subtracting the values themselves would wrap for unsigned
// word counts.
template <class T>
int three_way(const T& a, const T& b) {
  return (b < a) - (a < b);
}

// import: lowest, capture: in the middle, every other scope highest.
int origin_rank(std::string_view scope) {
  if (scope.starts_with("import:")) return 0;
  if (scope.starts_with("capture:")) return 1;
  return 2;
}

// Plain comparisons also hold for negative char values, such as UTF-8 bytes where char is signed;
// std::isdigit is undefined for those.
bool is_ascii_digit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

// The first criterion that differs decides and later ones are not looked at, so a pinned but
// hidden chunk still loses to a live unpinned one. Reordering the checks changes which chunk
// becomes canonical.
int compare_canonical_rank(const DedupChunk& a, const DedupChunk& b) {
  if (a.hidden != b.hidden) return a.hidden ? -1 : 1;
  if (a.pinned != b.pinned) return a.pinned ? 1 : -1;
  if (int c = three_way(origin_rank(a.scope), origin_rank(b.scope)); c != 0) return c;
  const bool a_prose = !text_similarity::is_structural(a.text);
  const bool b_prose = !text_similarity::is_structural(b.text);
  if (a_prose != b_prose) return a_prose ? 1 : -1;
  if (int c = three_way(text_similarity::distinct_word_count(a.text), text_similarity::distinct_word_count(b.text));
      c != 0)
    return c;
  // Dates are compared as text, which matches time order only while they share one fixed-width
  // format. An empty date sorts as the oldest.
  const int c = a.created_at.compare(b.created_at);
  return (c > 0) - (c < 0);
}

// IDENTITY can return at once because nothing outranks it, while PREF is only remembered, since a
// later member may still be IDENTITY. For other tags the order of the span matters: "", WORK, HOME
// gives WORK.
std::optional<std::string> group_tag(std::span<const DedupChunk* const> members) {
  const std::string* first = nullptr;
  bool pref = false;
  for (const DedupChunk* m : members) {
    if (m->chunk_tag.empty()) continue;
    if (m->chunk_tag == "IDENTITY") return std::string("IDENTITY");
    if (m->chunk_tag == "PREF") pref = true;
    if (first == nullptr) first = &m->chunk_tag;
  }
  if (pref) return std::string("PREF");
  if (first != nullptr) return *first;
  return std::nullopt;
}

WordSet content_words(std::string_view text) {
  std::string repaired;
  // The repaired copy must outlive the loop, because text, rest and line are views into it.
  if (!util::is_valid_utf8(text)) {
    repaired = util::to_valid_utf8(text);
    text = repaired;
  }
  WordSet words;
  std::string_view rest = text;
  while (!rest.empty()) {
    // next_line has to cut the line off rest, as nothing else in the loop shortens it. Trimming
    // first lets an indented "#" count as a heading.
    std::string_view line = util::trim(util::next_line(rest));
    if (line.empty() || line.starts_with('#')) continue;
    // Declared outside the if because line may point into it until the words are taken.
    std::string cut;
    // The search covers the whole line, so a stamp run in the middle is cut as well. "project:orv
    // page:notes | Deploys the gateway" keeps only "Deploys the gateway", with a space in place of
    // the stamps.
    if (auto m = stamp_regex().search(line); m && (*m)[0]) {
      const auto [begin, end] = *(*m)[0];
      cut.reserve(line.size());
      cut.append(line.substr(0, begin));
      cut.push_back(' ');
      cut.append(line.substr(end));
      line = cut;
    }
    for (auto& word : text_similarity::token_set(line)) words.insert(std::move(word));
  }
  return words;
}

// Walks the smaller set and looks up in the larger to save lookups. The union is both sizes minus
// the shared words: two sets of 3 with 2 in common give 2 / (3 + 3 - 2) = 0.5.
double word_overlap(const WordSet& a, const WordSet& b) {
  if (a.empty() || b.empty()) return 0;
  const WordSet& small = a.size() <= b.size() ? a : b;
  const WordSet& large = a.size() <= b.size() ? b : a;
  std::size_t shared = 0;
  for (const auto& w : small)
    if (large.contains(w)) ++shared;
  return static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - shared);
}

double cosine(std::span<const float> a, std::span<const float> b) { return search::cosine_similarity(a, b); }

double vector_norm(std::span<const float> v) {
  double sum = 0;
  for (const float f : v) {
    // Widened before squaring, so that neither the product nor the sum is rounded to float.
    const double x = f;
    sum += x * x;
  }
  return std::sqrt(sum);
}

// Each norm must be vector_norm of the very vector beside it; a stale norm gives a wrong cosine
// without any error.
double cosine_with_norms(std::span<const float> a, double norm_a, std::span<const float> b, double norm_b) {
  if (a.empty() || a.size() != b.size()) return 0;
  double dot = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i];
    const double y = b[i];
    dot += x * y;
  }
  const double norms = norm_a * norm_b;
  if (norms == 0) return 0;
  const double value = dot / norms;
  // Written as a negation so that NaN, for which every comparison is false, also ends as 0.
  if (!(value > 0)) return 0;
  // Rounding can push the quotient of parallel vectors slightly above 1.
  return std::min(value, 1.0);
}

std::vector<float> decode_embedding(std::string_view blob) {
  std::vector<float> out(blob.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t bits = 0;
    // Builds the number from the highest byte down, so the result does not depend on the host's
    // byte order: 00 00 80 3f becomes 0x3f800000, which is 1.0. Without the unsigned cast, a byte
    // such as 80 could be sign-extended and overwrite the higher bits.
    for (int k = 3; k >= 0; --k) bits = (bits << 8) | static_cast<unsigned char>(blob[i * 4 + k]);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

// The tests overlap and the first match wins: "$20%" is Money, not Percent.
ValueKind value_kind(std::string_view value) {
  if (value.starts_with("$") || value.starts_with("€") || value.starts_with("£")) return ValueKind::Money;
  if (value.ends_with('%')) return ValueKind::Percent;
  std::size_t digits = 0;
  std::size_t dashes = 0;
  std::size_t slashes = 0;
  for (char ch : value) {
    if (is_ascii_digit(ch)) ++digits;
    if (ch == '-') ++dashes;
    if (ch == '/') ++slashes;
  }
  // The digit minimum keeps short dashed values out: "2024-03-15" has 2 dashes and 8 digits, while
  // "1-2-3" has only 3 digits and ends as Other.
  if ((dashes > 1 && digits > 4) || (slashes > 1 && digits > 3)) return ValueKind::Date;
  std::string_view rest = value;
  while (rest.starts_with('v')) rest.remove_prefix(1);
  if (!rest.empty() && rest.find('.') != std::string_view::npos && is_ascii_digit(rest.front()))
    return ValueKind::Decimal;
  // Tests the full value, not the one stripped of "v", so "v3" is Other while "v3.46" is already
  // Decimal.
  if (!value.empty() && std::ranges::all_of(value, is_ascii_digit)) return ValueKind::Integer;
  return ValueKind::Other;
}

bool values_conflict(const ValueSignature& a, const ValueSignature& b) {
  if (a.empty() || b.empty() || a == b) return false;
  using ByKind = std::map<ValueKind, std::set<std::string_view>>;
  // The views in the map point into the signature's strings, so the map must not outlive it.
  // Values of kind Other are dropped here and can never conflict.
  auto by_kind = [](const ValueSignature& sig) {
    ByKind out;
    for (const auto& v : sig)
      if (const ValueKind k = value_kind(v); k != ValueKind::Other) out[k].insert(v);
    return out;
  };
  const ByKind ka = by_kind(a);
  const ByKind kb = by_kind(b);
  auto lacks_one = [](const std::set<std::string_view>& from, const std::set<std::string_view>& other) {
    return std::ranges::any_of(from, [&](std::string_view v) { return !other.contains(v); });
  };
  for (const auto& [kind, values] : ka) {
    auto it = kb.find(kind);
    if (it == kb.end()) continue;
    // Both directions are required, so a side that merely adds a value does not conflict: {$20}
    // against {$20, $30} is false, {$20} against {$25} is true.
    if (lacks_one(values, it->second) && lacks_one(it->second, values)) return true;
  }
  return false;
}

// Positions in a pair index both chunks and signatures, so the two spans must be parallel and
// cover every position used.
std::vector<ValueConflictCandidate> build_conflict_candidates(std::span<const ConflictPair> pairs,
                                                              std::span<const DedupChunk> chunks,
                                                              std::span<const ValueSignature> signatures) {
  auto only_in = [](const ValueSignature& from, const ValueSignature& other) {
    std::string out;
    for (const auto& v : from) {
      if (other.contains(v)) continue;
      if (!out.empty()) out += ", ";
      out += v;
    }
    return out;
  };
  std::vector<ValueConflictCandidate> out;
  out.reserve(pairs.size());
  for (const ConflictPair& p : pairs) {
    // "<=" gives a tie to the pair's first chunk.
    const bool a_older = chunks[p.a].created_at <= chunks[p.b].created_at;
    const std::size_t older = a_older ? p.a : p.b;
    const std::size_t newer = a_older ? p.b : p.a;
    out.push_back({older, newer, p.cosine, only_in(signatures[older], signatures[newer]),
                   only_in(signatures[newer], signatures[older])});
  }
  return out;
}

// Each step points x at its grandparent: with 0→1→2→3, a lookup of 0 leaves 0→2. Even a lookup
// therefore writes to parent, and threads sharing the vector need a lock.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// Hangs x's root under y's. After a real join the returned root is no longer a root, so call
// find_root for the merged set's root.
std::size_t union_sets(std::vector<std::size_t>& parent, std::size_t x, std::size_t y) {
  const std::size_t rx = find_root(parent, x);
  const std::size_t ry = find_root(parent, y);
  if (rx != ry) parent[rx] = ry;
  return rx;
}

}  // namespace orv::memory::fact_groups
