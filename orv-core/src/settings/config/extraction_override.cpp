// The two override slots and their scopes.
#include "config/extraction_override.h"

#include <mutex>
#include <utility>

#include "util/text.h"

namespace orv::config::memory_config {
namespace {

struct Slots {
  std::mutex mutex;
  std::optional<std::string> provider;
  std::optional<std::string> profile;
};

Slots& slots() {
  static Slots s;
  return s;
}

// Puts `value` in `slot` and hands back what was there.
std::optional<std::string> swap_slot(std::optional<std::string> Slots::*slot,
                                     std::optional<std::string> value) {
  Slots& s = slots();
  std::lock_guard lock(s.mutex);
  std::swap(s.*slot, value);
  return value;
}

std::optional<std::string> read_slot(std::optional<std::string> Slots::*slot) {
  Slots& s = slots();
  std::lock_guard lock(s.mutex);
  return s.*slot;
}

}  // namespace

std::optional<std::string> extraction_provider_override() { return read_slot(&Slots::provider); }

std::optional<std::string> extraction_profile_override() { return read_slot(&Slots::profile); }

ScopedExtractionProvider::ScopedExtractionProvider(std::string_view provider) {
  std::string name = util::to_lower(util::trim(provider));
  if (provider.empty() || provider == "default" || name.empty()) return;
  previous_ = swap_slot(&Slots::provider, std::move(name));
  installed_ = true;
}

ScopedExtractionProvider::~ScopedExtractionProvider() {
  if (installed_) swap_slot(&Slots::provider, std::move(previous_));
}

ScopedExtractionProfile::ScopedExtractionProfile(std::string_view profile)
    : previous_(swap_slot(&Slots::profile, std::string(profile))) {}

ScopedExtractionProfile::~ScopedExtractionProfile() { swap_slot(&Slots::profile, std::move(previous_)); }

}  // namespace orv::config::memory_config
