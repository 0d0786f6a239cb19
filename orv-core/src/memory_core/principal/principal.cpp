// Principal identifier validators: one pass over the bytes, no allocation.
#include "principal/principal.h"

namespace orv::principal {
namespace {

constexpr std::string_view kMemberPrefix = "principal:member:";
constexpr std::string_view kHubPrefix = "principal:hub:";

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty view, so a caller that needs at least one byte has to test the length itself.
bool all_of(std::string_view s, bool (*pred)(char)) {
  for (const char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_slug(std::string_view s) {
  return s.size() >= 2 && s.size() <= 20 &&
         all_of(s, [](char c) { return is_lower(c) || is_digit(c) || c == '-'; });
}

}  // namespace

bool is_circle_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && all_of(id, [](char c) {
    return is_lower(c) || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
  });
}

bool is_memory_ref_id(std::string_view text) {
  // The length test comes first, which leaves exactly 24 bytes after the prefix for the loop.
  if (text.size() != 26 || !text.starts_with("m_")) return false;
  for (const char c : text.substr(2)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_valid_member_or_hub_id(std::string_view id) {
  if (id.size() > 16 && id.starts_with(kMemberPrefix)) {
    const std::string_view rest = id.substr(kMemberPrefix.size());
    // A slug holds no colon, so the first one ends it. Any further colon lands in the reference,
    // where "m_...:x" fails on its length.
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    return is_slug(rest.substr(0, colon)) && is_memory_ref_id(rest.substr(colon + 1));
  }
  if (id.size() < kHubPrefix.size() || !id.starts_with(kHubPrefix)) return false;
  const std::string_view rest = id.substr(kHubPrefix.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  return rest.substr(colon + 1) == "brand" && is_slug(rest.substr(0, colon));
}

bool is_valid_principal_id(std::string_view id) {
  // These two prefixes must not fall through to the general rule: "principal:member:ann" would
  // pass there as kind "member" with id "ann". The colon is part of the prefix, so
  // "principal:memberx:abc" is still judged as a general kind.
  if (id.starts_with(kMemberPrefix) || id.starts_with(kHubPrefix)) {
    return is_valid_member_or_hub_id(id);
  }
  const auto first = id.find(':');
  if (first == std::string_view::npos) return false;
  // Only two colons split. In "principal:self:a:b" the rest is "a:b", which is_circle_id refuses
  // for its colon.
  const auto second = id.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view prefix = id.substr(0, first);
  const std::string_view kind = id.substr(first + 1, second - first - 1);
  const std::string_view rest = id.substr(second + 1);
  return prefix == "principal" && !kind.empty() && kind.size() <= 32 && all_of(kind, is_lower) &&
         is_circle_id(rest);
}

}  // namespace orv::principal
