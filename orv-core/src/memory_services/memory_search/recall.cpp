/*
 * Answers a memory query in stages that share one list of hits: search, stamp the hits with their
 * stored principal, filter by the requested principal, optionally add similar chunks, then
 * optionally write a trace line. The filter runs before the expansion, so the seeds come from hits
 * that passed it, and the neighbours then go through the same ownership rule. The dated recall
 * wraps this whole path: it checks the date first, recalls from a wider pool, and drops what was
 * not valid at that instant before cutting to the requested size. Nothing is kept between calls,
 * and the environment switches are read again during each recall.
 */
#include "memory_search/recall.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "memory_search/search.h"
#include "continuity/recall_lookups.h"
#include "db/database.h"
#include "memory/chunk_store.h"
#include "memory/similar_chunks.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory_search {

namespace {

using orv::memory::SearchResult;
using Hits = std::vector<SearchResult>;
namespace recall = orv::continuity::recall;

constexpr std::string_view kAsOfHint = ": use YYYY-MM-DD or YYYY-MM-DD HH:MM:SS (UTC)";
constexpr std::size_t kSeeds = 3;
constexpr std::size_t kNeighboursPerSeed = 5;
// Three seeds asking for five neighbours each can offer 15 candidates; this cap applies after they
// are merged, filtered and sorted.
constexpr std::size_t kMaxExpansions = 5;
constexpr double kMinNeighbourSimilarity = 0.65;
// Larger than a usual request because validity is tested after the recall: cutting to the caller's
// top_k first could leave too few hits once the invalid ones go.
constexpr std::uint64_t kAsOfPool = 50;

// Folds ASCII letters by hand, so the result does not depend on the locale: "tRuE" switches the
// hard filter on, while "yes" leaves it soft.
bool hard_filter() {
  auto v = env::get("ORV_CONTINUITY_HARD_FILTER");
  if (!v) return false;
  std::string lower;
  for (char ch : *v) lower += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  return lower == "true" || lower == "1";
}

// Matches exact spellings without folding case, unlike hard_filter: "yes" and "TRUE" count, "True"
// and "on" do not.
bool expansion_on() {
  auto v = env::get("ORV_MEMORY_GRAPH_EXPANSION");
  if (!v) return false;
  return *v == "true" || *v == "TRUE" || *v == "yes" || *v == "YES" || *v == "1";
}

// The read of the recall path: a failure is logged. With a principal the
// failure keeps nothing (an unknown owner is never taken for a match);
// without one every hit just loses its principal.
memory::ChunkPrincipals hydrate_principals(db::Database& db, const std::vector<std::string>& ids, bool with_principal) {
  auto read = memory::chunk_principals(db, ids);
  if (read.failed()) {
    const std::string_view ending =
        with_principal ? " (principal filter: no row passes)" : " (filter skipped, all rows pass)";
    // failed() has to mean that one of the two errors is set, since the other branch dereferences
    // bind_error without testing it.
    if (read.prepare_error) {
      std::cerr << "[continuity recall] hydrate prepare failed: " << *read.prepare_error << ending << '\n';
    } else {
      std::cerr << "[continuity recall] hydrate query failed: " << *read.bind_error << ending << '\n';
    }
  }
  return read;
}

// A row without a principal and an id missing from the map both come back as nullopt, so callers
// treat the two alike, as unowned.
std::optional<std::string> owner_of(const recall::IdMap& map, const std::string& id) {
  auto it = map.find(id);
  return it == map.end() ? std::nullopt : it->second;
}

// The soft flag matters just for unowned rows; a row owned by someone else is refused in both
// modes.
bool keeps(const std::optional<std::string>& owner, std::string_view principal, bool soft) {
  return owner ? *owner == principal : soft;
}

// Scores in descending order, NaN last, stable among equals.
void sort_by_score(Hits& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const SearchResult& a, const SearchResult& b) {
    // NaN needs its own branch: with a plain `>` it would compare equal to every score and break
    // the strict weak ordering that stable_sort requires. Scores 0.2, NaN, 0.9 come out as 0.9,
    // 0.2, NaN.
    const bool an = std::isnan(a.score);
    const bool bn = std::isnan(b.score);
    if (an || bn) return !an && bn;
    return a.score > b.score;
  });
}

// The lowest score that is a number, as the base for scoring neighbours. Scores 0.9, NaN, 0.4 give
// 0.4; an empty or all-NaN list leaves the infinity in place and gives 0.0.
double floor_score(const Hits& hits) {
  double low = std::numeric_limits<double>::infinity();
  for (const auto& h : hits) {
    if (!std::isnan(h.score)) low = std::min(low, h.score);
  }
  return std::isfinite(low) ? low : 0.0;
}

// Neighbours of the first hits that are not hits already, each once with
// its best similarity, in first-met order.
Result<std::vector<orv::memory::search::SimilarChunk>> similar_neighbours(db::Database& db, const Hits& hits,
                                                                         const std::optional<std::string>& project) {
  std::unordered_set<std::string> known;
  // Holds the ids of all hits, not just the seeds, so a neighbour that is already the fourth hit
  // is not added a second time.
  for (const auto& h : hits) known.insert(h.chunk_id);
  return db.with([&](db::Connection& c) -> Result<std::vector<orv::memory::search::SimilarChunk>> {
    std::vector<orv::memory::search::SimilarChunk> out;
    for (std::size_t i = 0; i < hits.size() && i < kSeeds; ++i) {
      auto found = orv::memory::search::vector_search(c, hits[i].chunk_id, kNeighboursPerSeed,
                                                      kMinNeighbourSimilarity, true, false, project);
      // One failed seed fails the whole expansion, and continuity_recall passes that error on
      // instead of returning the plain hits.
      if (!found) return fail(found.error());
      for (auto& n : *found) {
        if (known.contains(n.chunk_id)) continue;
        auto same = std::find_if(out.begin(), out.end(), [&](const auto& o) { return o.chunk_id == n.chunk_id; });
        if (same == out.end()) {
          out.push_back(std::move(n));
        } else if (n.similarity > same->similarity) {
          *same = std::move(n);
        }
      }
    }
    return out;
  });
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so bytes from 0x80 up are not mistaken for control characters and UTF-8 text passes
  // through unchanged.
  for (unsigned char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", ch);
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  out += '"';
  return out;
}

// Reads exactly n ASCII digits, with no sign or blank allowed. On false, `value` may hold a
// partial number and must not be used.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

bool is_date(std::string_view s) {
  int y = 0, m = 0, d = 0;
  // The length test comes first because it makes the fixed indexes that follow valid.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, m) || !digits(s, 8, 2, d)) return false;
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // February gains a day in leap years: 2024-02-29 passes, 2023-02-29 does not, and 1900 is no
  // leap year while 2000 is.
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

bool is_date_time(std::string_view s) {
  int h = 0, mi = 0, se = 0;
  if (s.size() != 19 || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
  if (!is_date(s.substr(0, 10))) return false;
  if (!digits(s, 11, 2, h) || !digits(s, 14, 2, mi) || !digits(s, 17, 2, se)) return false;
  // A leap second (":60") and "24:00:00" are both refused.
  return h <= 23 && mi <= 59 && se <= 59;
}

// Being set is what counts; the value is not looked at.
bool trace_on() {
  return env::get("ORV_RECALL_TRACE").has_value();
}

}  // namespace

std::string_view mode_name(RecallMode mode) {
  switch (mode) {
    case RecallMode::Standard: return "Standard";
    case RecallMode::Fast: return "Fast";
    case RecallMode::Debug: return "Debug";
  }
  return "Standard";
}

void retain_principal(Hits& hits, std::string_view principal, bool soft) {
  std::erase_if(hits, [&](const SearchResult& h) { return !keeps(h.principal_id, principal, soft); });
}

void retain_principal_strict(Hits& hits, std::string_view principal) {
  retain_principal(hits, principal, false);
}

Result<Hits> continuity_recall(db::Database& db, const RecallRequest& request, bool include_archived) {
  const auto start = std::chrono::steady_clock::now();
  // The search degrades to fewer hits rather than failing; principal
  // scoping is this recall's own, so the search gets none.
  Hits hits = search(db, request.query, static_cast<std::size_t>(request.top_k), request.scope,
                     request.project, request.mode != RecallMode::Standard, request.mode == RecallMode::Fast,
                     request.top_k_explicit, include_archived, std::nullopt);
  // Counts hits lost from the search itself; neighbours refused later are not included.
  std::size_t dropped_by_principal = 0;
  std::uint64_t sim_expanded = 0;

  if (!hits.empty()) {
    std::vector<std::string> ids;
    ids.reserve(hits.size());
    for (const auto& h : hits) ids.push_back(h.chunk_id);
    const auto read = hydrate_principals(db, ids, request.principal.has_value());
    for (auto& h : hits) h.principal_id = owner_of(read.by_id, h.chunk_id);
    if (request.principal) {
      const std::size_t before = hits.size();
      // The list has to be emptied here rather than filtered: after a failed read the hits look
      // unowned, and the soft filter would let them through.
      if (read.failed()) {
        hits.clear();
      } else {
        retain_principal(hits, *request.principal, !hard_filter());
      }
      dropped_by_principal = before - hits.size();
    }
  }

  if (expansion_on() && !hits.empty()) {
    // Taken before any neighbour joins, so neighbours are scored against the lowest of the
    // original hits.
    const double floor = floor_score(hits);
    auto found = similar_neighbours(db, hits, request.project);
    if (!found) return fail(found.error());
    auto candidates = *std::move(found);
    if (request.principal && !candidates.empty()) {
      std::vector<std::string> ids;
      for (const auto& c : candidates) ids.push_back(c.chunk_id);
      const auto read = hydrate_principals(db, ids, true);
      const bool soft = !hard_filter();
      if (read.failed()) {
        // Drops the neighbours but keeps the hits, whose owners were already read and checked.
        candidates.clear();
      } else {
        std::erase_if(candidates, [&](const auto& c) { return !keeps(owner_of(read.by_id, c.chunk_id), *request.principal, soft); });
      }
    }
    if (!candidates.empty()) {
      std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        // Ties fall back to the id, so the cut below picks the same neighbours whichever seed
        // found them first.
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.chunk_id < b.chunk_id;
      });
      // Cutting after the principal filter keeps refused neighbours from using up slots. The list
      // is not cut again afterwards, so a recall can return up to five hits more than the search
      // gave.
      if (candidates.size() > kMaxExpansions) candidates.resize(kMaxExpansions);
      recall::expansion_results(db, candidates, floor, hits, sim_expanded);
      sort_by_score(hits);
    }
  }

  if (trace_on()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cerr << fmt::format(
        "[continuity recall] principal={} scope={} project={} run=(any) mode={} top_k={} returned={} "
        "dropped_by_principal={} dropped_by_run=0 sim_expanded={} {}ms\n",
        request.principal.value_or("(any)"), request.scope.value_or("(none)"), request.project.value_or("(none)"),
        mode_name(request.mode), request.top_k, hits.size(), dropped_by_principal, sim_expanded, ms.count());
  }
  return hits;
}

// Both accepted forms end up as 19 bytes with fixed fields, so instants can be compared as plain
// strings. The refusal quotes the input as given, before trimming.
Result<std::string> parse_as_of(std::string_view as_of) {
  const std::string_view t = util::trim(as_of);
  if (is_date_time(t)) return std::string(t);
  if (is_date(t)) return std::string(t) + " 23:59:59";
  return fail("as_of " + quoted(as_of) + std::string(kAsOfHint));
}

std::string normalize_instant(std::string_view stored) {
  std::string out(stored);
  std::replace(out.begin(), out.end(), 'T', ' ');
  while (!out.empty() && out.back() == 'Z') out.pop_back();
  // Nineteen bytes is the length of "YYYY-MM-DD HH:MM:SS", so fractions of a second are dropped.
  if (out.size() > 19) out.resize(19);
  return out;
}

bool valid_at(const std::optional<std::string>& from, const std::optional<std::string>& to,
              std::string_view instant) {
  // String order equals time order for this fixed-width form. The interval is half open: at the
  // moment one chunk is superseded it is already out, while a chunk starting at that moment is in.
  if (from && normalize_instant(*from) > instant) return false;
  if (to && !(normalize_instant(*to) > instant)) return false;
  return true;
}

Result<Hits> recall_as_of(db::Database& db, const RecallRequest& request, bool include_archived,
                          std::string_view as_of) {
  auto instant = parse_as_of(as_of);
  // Checked before the recall, so a malformed date costs no search.
  if (!instant) return fail(instant.error());
  RecallRequest wide = request;
  wide.top_k = kAsOfPool;
  auto recalled = continuity_recall(db, wide, include_archived);
  if (!recalled) return recalled;
  Hits hits = *std::move(recalled);
  std::vector<std::string> ids;
  ids.reserve(hits.size());
  for (const auto& h : hits) ids.push_back(h.chunk_id);
  const auto windows = memory::validity_windows(db, ids);
  std::erase_if(hits, [&](const SearchResult& h) {
    auto it = windows.find(h.chunk_id);
    // A hit with no window on record is dropped, since its validity cannot be shown.
    return it == windows.end() || !valid_at(it->second.valid_from, it->second.superseded_at, *instant);
  });
  // A top_k of 0 still returns one hit if one was valid.
  const std::size_t keep = static_cast<std::size_t>(std::max<std::uint64_t>(request.top_k, 1));
  if (hits.size() > keep) hits.resize(keep);
  return hits;
}

void filter_to_principal(db::Database& db, Hits& hits, std::string_view principal) {
  if (hits.empty()) return;
  std::vector<std::string> ids;
  ids.reserve(hits.size());
  for (const auto& h : hits) ids.push_back(h.chunk_id);
  const auto read = memory::chunk_principals(db, ids);
  // The stored owner replaces whatever the hit carried. A failed read leaves nullopt everywhere,
  // which the strict filter below then drops; the hard filter switch plays no part here.
  for (auto& h : hits) h.principal_id = read.failed() ? std::nullopt : owner_of(read.by_id, h.chunk_id);
  retain_principal_strict(hits, principal);
}

std::optional<std::string> surface_from_scope(std::string_view scope) {
  const auto first = scope.find(':');
  if (first == std::string_view::npos || scope.substr(0, first) != "workbench") return std::nullopt;
  // Only the first two colons split the scope, so the name may contain more:
  // "workbench:surface:a:b:c" gives "a:b:c".
  const auto rest = scope.substr(first + 1);
  const auto second = rest.find(':');
  if (second == std::string_view::npos) return std::nullopt;
  const auto kind = rest.substr(0, second);
  const auto third = rest.substr(second + 1);
  if ((kind != "surface" && kind != "channel") || third.empty()) return std::nullopt;
  return std::string(third);
}

}  // namespace orv::memory_search
