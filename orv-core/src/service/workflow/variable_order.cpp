// Listing order of workflow variables.
#include "workflow/variable_order.h"

#include <limits>

#include "util/text.h"

namespace orv::workflow {

std::uint32_t variable_key(std::string_view name) {
  constexpr std::uint32_t kNotANumber = 999;
  const auto value = util::parse_u64(name);
  // The range test must come before the cast, which would cut 4294967296 down to 0 and list that
  // name first instead of with the non-numbers.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return kNotANumber;
  return static_cast<std::uint32_t>(*value);
}

bool variable_order(std::string_view a, std::string_view b) {
  return variable_key(a) < variable_key(b);
}

}  // namespace orv::workflow
