// Applying the leak needles and denied scopes of the injection policy.
#include "inject_select/is_denied.h"

#include "util/text.h"

namespace orv::inject_select {

bool is_denied(std::string_view text, std::string_view scope,
               std::span<const std::string> leak_needles, std::span<const std::string> scope_deny) {
  if (!leak_needles.empty()) {
    const std::string lowered = util::to_lower(text);
    for (const std::string& needle : leak_needles) {
      // An empty needle is in every text; taken literally it would refuse
      // every memory.
      if (needle.empty()) continue;
      if (lowered.find(util::to_lower(needle)) != std::string::npos) return true;
    }
  }
  for (const std::string& entry : scope_deny) {
    if (entry.ends_with(':') ? scope.starts_with(entry) : scope == entry) return true;
  }
  return false;
}

}  // namespace orv::inject_select
