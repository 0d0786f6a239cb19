/*
 * Reads a stored argument list from JSON and joins one into a single line of text.
 */
#include "cli/servers/stored_args.h"

#include "util/json.h"
#include "util/json_instances.h"

namespace orv::cli::servers {

Result<std::vector<std::string>> parse_stored_args(std::string_view text) {
  auto parsed = util::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  const auto shape_error = [] { return fail("invalid argument list: expected a JSON array of strings"); };
  if (!parsed->is_array()) return shape_error();
  std::vector<std::string> args;
  args.reserve(parsed->size());
  for (const auto& value : *parsed) {
    // One wrong element rejects the whole list: ["-y", 3] fails and "-y" is not returned.
    if (!value.is_string()) return shape_error();
    args.push_back(value.get<std::string>());
  }
  return args;
}

// Nothing is quoted, so {"a b", "c"} and {"a", "b", "c"} both give "a b c". An empty list gives
// the empty text.
std::string join_args(const std::vector<std::string>& args) {
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  return joined;
}

}  // namespace orv::cli::servers
