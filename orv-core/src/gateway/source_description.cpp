// Conversation kinds of the capture scopes.
#include "gateway/source_description.h"

namespace orv::gateway {

std::optional<std::string> source_description(std::string_view, std::optional<std::string_view>) {
  return std::nullopt;
}

}  // namespace orv::gateway
