// In-process overrides of the extraction provider and the extraction prompt
// profile, for the benches that grade one provider or profile after another
// inside one process. While a scope is alive, the provider resolution
// (`extractor_provider`) and the extraction's profile reading see its value
// before ORV_MEMORY_EXTRACTION_PROVIDER and ORV_EXTRACTION_PROFILE; the
// environment itself is never written, so nothing leaks to children and
// nothing races with threads reading it.
//
// Scopes nest: each one remembers the override it replaced and puts it back
// when it ends, whichever way the scope is left. The values sit behind one
// mutex, so readers on other threads see either the old or the new value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::config::memory_config {

// The provider the innermost live scope installed, trimmed and lower-cased;
// nothing outside any scope (or in one that left the provider alone).
std::optional<std::string> extraction_provider_override();

// The profile text the innermost live scope installed; nothing outside.
std::optional<std::string> extraction_profile_override();

// Steers the extraction provider to `provider` for the scope's life. A
// provider that is empty or exactly "default" leaves the provider as
// configured (the override in force before stays in force).
class ScopedExtractionProvider {
 public:
  explicit ScopedExtractionProvider(std::string_view provider);
  ~ScopedExtractionProvider();
  ScopedExtractionProvider(const ScopedExtractionProvider&) = delete;
  ScopedExtractionProvider& operator=(const ScopedExtractionProvider&) = delete;

 private:
  bool installed_ = false;
  std::optional<std::string> previous_;
};

// Sets the extraction profile ("standard", "facts-plus") read by the
// extraction for the scope's life.
class ScopedExtractionProfile {
 public:
  explicit ScopedExtractionProfile(std::string_view profile);
  ~ScopedExtractionProfile();
  ScopedExtractionProfile(const ScopedExtractionProfile&) = delete;
  ScopedExtractionProfile& operator=(const ScopedExtractionProfile&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace orv::config::memory_config
