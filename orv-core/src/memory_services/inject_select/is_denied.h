// The injection policy's hard refusals: a memory whose text holds a leak
// needle, or whose scope the policy denies, is never injected into a
// prompt. Pure; thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orv::inject_select {

// True when the lower-cased `text` contains a lower-cased needle of
// `leak_needles` (empty needles are ignored), or when an entry of
// `scope_deny` denies `scope`: an entry ending in ":" every scope that
// begins with it, any other entry the scope equal to it.
bool is_denied(std::string_view text, std::string_view scope,
               std::span<const std::string> leak_needles, std::span<const std::string> scope_deny);

}  // namespace orv::inject_select
