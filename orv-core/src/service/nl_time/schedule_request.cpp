// Splitting a scheduling sentence at its first schedule keyword.
#include "nl_time/schedule_request.h"

#include <array>
#include <string>

#include "util/json_instances.h"
#include "util/text.h"

namespace orv::nl_time {

Result<nlohmann::json> parse_schedule_request(std::string_view sentence) {
  std::string_view text = util::trim(sentence);
  constexpr std::string_view kLead = "schedule";
  while (text.starts_with(kLead)) text.remove_prefix(kLead.size());
  text = util::trim(text);

  std::string query(text);
  std::string schedule = "every 1h";
  // The keywords' order, not their place in the sentence, picks the split.
  constexpr std::array<std::string_view, 3> kKeywords = {" in ", " every ", " at "};
  for (const std::string_view keyword : kKeywords) {
    const std::size_t at = text.find(keyword);
    if (at == std::string_view::npos) continue;
    query = std::string(util::trim(text.substr(0, at)));
    const std::string_view word = keyword.substr(1);  // "in ", "every ", "at "
    schedule = std::string(word) + std::string(util::trim(text.substr(at + keyword.size())));
    break;
  }
  if (query.empty()) return fail("could not parse query/schedule from '" + std::string(text) + "'");
  return nlohmann::json{{"name", "scheduled"}, {"query", query}, {"schedule", schedule}};
}

}  // namespace orv::nl_time
