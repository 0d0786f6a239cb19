// The shadow comparison: v1 is the brain loader's keyword routing, v2 the
// semantic router.
#include "brain_loader/shadow_route.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "brain_loader/classify_matches.h"
#include "brain_loader/intent_select.h"
#include "db/database.h"
#include "project/output.h"
#include "router_v2/shadow_log.h"
#include "util/text.h"

namespace orv::brain_loader {

using router_v2::RouteCandidate;
using router_v2::RouteKind;

namespace {

// LIKE only pre-selects (ASCII case, "%" and "_" as wildcards); the score
// decides.
constexpr std::string_view kKeywordSql =
    "SELECT im.keyword, im.server_name, im.tool_name, im.priority FROM intent_mappings im\n"
    "LEFT JOIN mcp_servers ms ON im.server_name = ms.name\n"
    "WHERE ? LIKE '%' || im.keyword || '%'\n"
    "AND (ms.active = 1 OR ms.active IS NULL OR ms.name IS NULL)\n"
    "ORDER BY im.keyword, im.priority DESC";

// One mapping that scored above zero. Its keyword is not stored here because it is the key of the
// group the row sits in.
struct KeywordRow {
  std::string server_name;
  std::string tool_name;
  std::int32_t priority = 0;
  float score = 0.0f;
};

// Scored rows grouped by their keyword as stored, groups in the order the
// statement returns them.
using KeywordGroups = std::vector<std::pair<std::string, std::vector<KeywordRow>>>;

// Fills `groups` from inside the lambda and drops the status, so a statement that does not prepare
// gives an empty result and a step that fails midway leaves the groups gathered up to then.
KeywordGroups read_keyword_groups(db::Database& db, const std::string& lowered) {
  KeywordGroups groups;
  (void)db.with([&](db::Connection& c) -> Status {
    auto st = c.cached(kKeywordSql);
    if (!st) return fail(std::move(st).error());
    if (auto bound = st->bind(1, lowered); !bound) return bound;
    // Holds indexes into `groups` rather than pointers, because the vector may move its elements
    // when it grows.
    std::map<std::string, std::size_t, std::less<>> slot_of;
    for (;;) {
      auto more = st->step();
      if (!more) return fail(std::move(more).error());
      if (!*more) return {};
      auto keyword = st->read_text(0);
      auto server = st->read_text(1);
      auto tool = st->read_text(2);
      auto priority = st->read_int(3);
      // The range test has to come before the cast to 32 bits below; a larger priority would
      // otherwise turn into another number and could change which rows count as top.
      if (!keyword || !server || !tool || !priority || *priority < INT32_MIN || *priority > INT32_MAX)
        continue;
      // A keyword without a score is treated as zero and dropped by the next test.
      const float score = keyword_match_score(lowered, *keyword).value_or(0.0f);
      // Written as a negation so that a NaN score is dropped as well; one that got through would
      // break the ordering the later sort relies on.
      if (!(score > 0.0f)) continue;
      // For a new keyword the stored index is the current size, which is the place the group
      // appended next will take. For a known keyword the old index stays.
      auto [at, fresh] = slot_of.try_emplace(*keyword, groups.size());
      if (fresh) groups.emplace_back(*keyword, std::vector<KeywordRow>{});
      groups[at->second].second.push_back(
          {std::move(*server), std::move(*tool), static_cast<std::int32_t>(*priority), score});
    }
  });
  return groups;
}

std::optional<std::string> choice_of(std::string_view server, std::string_view tool) {
  return fmt::format("{}::{}", server, tool);
}

}  // namespace

std::vector<RouteCandidate> shadow_keyword_candidates(db::Database& db, std::string_view query) {
  const std::string lowered = util::to_lower(query);
  std::vector<RouteCandidate> candidates;
  std::set<std::pair<std::string, std::string>> made;
  for (auto& [keyword, rows] : read_keyword_groups(db, lowered)) {
    // `front()` needs no emptiness test, because a group is created only together with its first
    // row.
    std::int32_t top = rows.front().priority;
    for (const auto& row : rows) top = std::max(top, row.priority);
    for (auto& row : rows) {
      // The priority is tested first so that a lower row does not claim its (server, tool) pair.
      // With priorities 5, 9, 9 and -3 under one keyword, only the two rows at 9 reach `made`. A
      // pair taken by an earlier keyword stays with it, even if this score is higher.
      if (row.priority != top || !made.emplace(row.server_name, row.tool_name).second) continue;
      candidates.push_back({std::move(row.server_name), std::move(row.tool_name), keyword, row.score});
    }
  }
  // Stability matters: equal scores keep the order in which the keywords were read, and the first
  // candidate is the one reported as v2's choice.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const RouteCandidate& a, const RouteCandidate& b) { return a.score > b.score; });
  return candidates;
}

void shadow_route(db::Database& db, std::string_view query, const std::vector<IntentMatch>& v1_matches) {
  // Started before both decisions and read before the table is touched, so the logged time covers
  // the routing work but not the write.
  const auto started = std::chrono::steady_clock::now();
  const bool semantic = router_v2::semantic_leg_enabled();

  const MatchClassification v1 = classify_matches(v1_matches, /*prefer_top=*/true, /*multi=*/true);
  // Stays empty when v1 decided nothing; the comparison below and the logged row both depend on
  // telling that apart from a named tool.
  std::optional<std::string> v1_choice;
  if (v1.kind != RouteKind::NoMatch && !v1.matches.empty())
    v1_choice = choice_of(v1.matches.front().server_name, v1.matches.front().tool_name);

  router_v2::RouteOutcome v2 = router_v2::classify(shadow_keyword_candidates(db, query));
  // The embeddings are a fallback: they are consulted only when the keywords gave no match, so a
  // keyword decision is not overruled by them.
  if (v2.kind == RouteKind::NoMatch && semantic) v2 = router_v2::semantic_outcome(db, query);

  router_v2::ShadowRecord record;
  record.query = std::string(query);
  record.v1_kind = router_v2::kind_name(v1.kind);
  record.v1_choice = std::move(v1_choice);
  record.v2_kind = router_v2::kind_name(v2.kind);
  if (v2.kind != RouteKind::NoMatch && !v2.candidates.empty()) {
    record.v2_choice = choice_of(v2.candidates.front().server_name, v2.candidates.front().tool_name);
    record.v2_score = static_cast<double>(v2.candidates.front().score);
  }
  // Two empty choices compare equal, so no match on both sides counts as agreement. The same tool
  // reached with different kinds does not.
  record.agree = v1.kind == v2.kind && record.v1_choice == record.v2_choice;
  record.elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

  // The table has to exist before the insert. Neither call's outcome is looked at here, so the
  // line on standard error is still written when the row cannot be stored.
  router_v2::ensure_router_v2_shadow(db);
  router_v2::insert_router_v2_shadow(db, record);
  project::print_error_text(router_v2::shadow_line(record) + "\n");
}

}  // namespace orv::brain_loader
