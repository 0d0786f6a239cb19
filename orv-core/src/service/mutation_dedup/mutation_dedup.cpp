// The name test for state-changing tools.
#include "mutation_dedup/mutation_dedup.h"

#include <array>
#include <string>

#include "util/text.h"

namespace orv::mutation_dedup {
namespace {

// A name that begins with one of these only reads, whatever verb it holds
// later on ("get_sent_messages").
constexpr std::array<std::string_view, 11> kReadOnlyPrefixes = {
    "get_", "list_", "search_", "fetch_", "read_", "find_",
    "show_", "query_", "describe_", "check_", "view_",
};

constexpr std::array<std::string_view, 22> kChangeVerbs = {
    "send",   "create",  "delete",   "remove",  "post",     "archive",
    "trash",  "reply",   "forward",  "update",  "insert",   "write",
    "modify", "edit",    "schedule", "cancel",  "move",     "publish",
    "upload", "submit",  "broadcast", "announce",
};

}  // namespace

bool is_mutation_tool(std::string_view tool_name) {
  const std::string name = util::to_lower(tool_name);
  for (std::string_view prefix : kReadOnlyPrefixes) {
    if (name.starts_with(prefix)) return false;
  }
  for (std::string_view verb : kChangeVerbs) {
    if (name.find(verb) != std::string::npos) return true;
  }
  return false;
}

}  // namespace orv::mutation_dedup
