// Conversation kinds of the capture scopes.
#include "gateway/source_description.h"

#include <array>
#include <utility>

#include "util/text.h"

namespace orv::gateway {
namespace {

using namespace std::string_view_literals;

// Scope prefix and the kind of conversation it stands for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kKinds{{
    {"capture:ide:"sv, "coding session"sv},
}};

}  // namespace

std::optional<std::string> source_description(std::string_view scope,
                                              std::optional<std::string_view> project) {
  for (const auto& [prefix, kind] : kKinds) {
    if (!scope.starts_with(prefix)) continue;
    std::string inner(scope.substr(prefix.size()));
    if (project && !util::trim(*project).empty()) {
      if (!inner.empty()) inner += ", ";
      inner += *project;
    }
    std::string out(kind);
    if (!inner.empty()) out += " (" + inner + ")";
    return out;
  }
  return std::nullopt;
}

}  // namespace orv::gateway
