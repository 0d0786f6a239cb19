// Auditing the chunk citations and source markers of a memory answer.
#include "memory/citation_audit.h"

#include <set>

#include "graph_recipe/source_marker.h"
#include "memory/entity_services.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::entities {
namespace {

constexpr std::string_view kCiteOpen = "[chunk:";

// The first non-blank line of the trimmed answer, trimmed, without
// asterisks, underscores and backquotes at either end.
bool reports_nothing(std::string_view answer) {
  std::string_view rest = util::trim(answer);
  // The next line is cut off before any test, so a blank line can simply be skipped. When the last
  // line has no newline, rest becomes empty and the loop ends after it.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = util::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    const auto emphasis = [](char ch) { return ch == '*' || ch == '_' || ch == '`'; };
    while (!line.empty() && emphasis(line.front())) line.remove_prefix(1);
    while (!line.empty() && emphasis(line.back())) line.remove_suffix(1);
    return line == "NOTHING_TO_REPORT";
  }
  return false;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    // The separator depends on the text written so far, not on the index, so a leading empty part
    // adds none. For example x1 and x2 with ", " give "x1, x2".
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

nlohmann::ordered_json to_json(const CitationAudit& audit) {
  nlohmann::ordered_json out;
  out["status"] = audit.status;
  // Both branches are wrapped in the JSON type because a string and a null pointer share no common
  // type for the conditional operator.
  out["reason"] = audit.reason ? nlohmann::ordered_json(*audit.reason) : nlohmann::ordered_json(nullptr);
  out["cited"] = audit.cited;
  out["resolved"] = audit.resolved;
  out["missing"] = audit.missing;
  out["attributed_lines"] = audit.attributed_lines;
  out["claim_lines"] = audit.claim_lines;
  return out;
}

std::vector<std::string> cited_chunk_ids(std::string_view answer) {
  std::vector<std::string> ids;
  std::set<std::string, std::less<>> seen;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = answer.find(kCiteOpen, pos);
    if (open == std::string_view::npos) break;
    const std::size_t start = open + kCiteOpen.size();
    // The first closing bracket after the marker ends the id, even when it stands on a later line.
    const std::size_t close = answer.find(']', start);
    if (close == std::string_view::npos) break;
    const std::string_view id = util::trim(answer.substr(start, close - start));
    // Blank ids are dropped, and the set lets an id through only once while the vector keeps the
    // order. "[chunk: a1 ]" after "[chunk:a1]" adds nothing, because ids are trimmed before they
    // are compared.
    if (!id.empty() && seen.emplace(id).second) ids.emplace_back(id);
    pos = close + 1;
  }
  return ids;
}

std::optional<CitationAudit> audit_citations(db::Database& memory, std::string_view answer, bool lookup_used) {
  if (reports_nothing(answer)) {
    CitationAudit nothing;
    nothing.status = "did_the_job";
    nothing.reason = "nothing_to_report";
    return nothing;
  }
  const std::vector<std::string> ids = cited_chunk_ids(answer);
  if (ids.empty() && !lookup_used) return std::nullopt;

  const graph_recipe::RecipeCheckReport sources = graph_recipe::has_source_check(answer);
  const std::uint64_t unattributed = sources.offenders.size();
  // This view points into sources, which therefore has to stay alive until the number below is
  // parsed.
  const std::string_view detail = sources.detail;
  // The attributed count is read from the report's text, as the number before the first slash. A
  // detail that does not start with a plain number counts as 0, which also lowers claim_lines,
  // since that is the sum of both counts.
  const std::uint64_t attributed =
      util::parse_u64(util::trim(detail.substr(0, detail.find('/')))).value_or(0);

  CitationAudit audit;
  audit.attributed_lines = attributed;
  audit.claim_lines = attributed + unattributed;
  // The line counts are already filled in at this point, so a "could_not" audit still reports
  // them, while cited and resolved stay 0.
  if (ids.empty()) {
    audit.status = "could_not";
    audit.reason = "no_sources: the memory lookup was declared or called and nothing was cited";
    return audit;
  }

  audit.missing = missing_chunk_ids(memory, ids);
  audit.cited = ids.size();
  // The counts are unsigned, so this relies on the missing ids being a subset of the distinct ids
  // passed in.
  audit.resolved = audit.cited - audit.missing.size();
  std::vector<std::string> messages;
  if (!audit.missing.empty()) {
    messages.push_back(std::to_string(audit.missing.size()) + " of " + std::to_string(audit.cited) +
                       " cited chunk(s) do not exist: " + joined(audit.missing, ", "));
  }
  // Missing chunks and unattributed lines are judged separately, and either one alone degrades the
  // answer. With 3 attributed and 1 unattributed line the message reads "3/4 lines attributed",
  // and it follows the missing chunks after a semicolon.
  if (unattributed > 0) {
    messages.push_back(std::to_string(attributed) + "/" + std::to_string(audit.claim_lines) + " lines attributed");
  }
  if (messages.empty()) {
    audit.status = "did_the_job";
  } else {
    audit.status = "degraded";
    audit.reason = "partial_sources: " + joined(messages, "; ");
  }
  return audit;
}

}  // namespace orv::memory::entities
