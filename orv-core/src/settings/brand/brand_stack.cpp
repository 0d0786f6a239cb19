// The brand-mode switch.
#include "brand/brand_stack.h"

#include "util/env.h"
#include "util/text.h"

namespace orv::brand {

bool is_brand_stack() {
  const auto stack = env::get("ORV_STACK");
  return stack && util::trim(*stack) == "brand";
}

}  // namespace orv::brand
