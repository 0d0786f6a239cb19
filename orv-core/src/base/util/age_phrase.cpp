/*
 * Turns a day count into a phrase by testing limits in rising order, so each band starts where the
 * one before ends.
 */
#include "util/age_phrase.h"

#include <fmt/format.h>

namespace orv::util {

std::string age_phrase(std::int64_t days) {
  if (days < 60) return fmt::format("{} days", days);
  if (days < 365) return fmt::format("{} months", days / 30);
  if (days < 730) return "over a year";
  return fmt::format("{} years", days / 365);
}

}  // namespace orv::util
