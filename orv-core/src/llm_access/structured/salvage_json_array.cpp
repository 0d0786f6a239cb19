// The array reader of the prompt/salvage path: a whole parse first, then an
// object-by-object scan that keeps what a truncated reply completed.
#include "structured/salvage_json_array.h"

#include <fmt/format.h>

#include <cstdio>

#include "util/json.h"

namespace orv::structured {
namespace {

using nlohmann::json;

std::optional<json> parse(std::string_view text) {
  auto v = util::parse_json(text);
  if (!v) return std::nullopt;
  return *std::move(v);
}

// The text inside the first code fence (a "json" tag after it skipped), up
// to the next fence when there is one; the whole text when it has no fence.
std::string_view unfence(std::string_view text) {
  constexpr std::string_view kFence = "```";
  const auto open = text.find(kFence);
  if (open == std::string_view::npos) return text;
  std::string_view rest = text.substr(open + kFence.size());
  if (rest.size() > 3 && rest.starts_with("json")) rest.remove_prefix(4);
  if (const auto close = rest.find(kFence); close != std::string_view::npos)
    rest = rest.substr(0, close);
  return rest;
}

}  // namespace

SalvagedArray salvage_json_array(std::string_view text) {
  const std::string_view body = unfence(text);
  const auto first = body.find('[');
  if (first == std::string_view::npos) return {};

  const auto last = body.rfind(']');
  if (last != std::string_view::npos && last > first) {
    if (auto whole = parse(body.substr(first, last - first + 1)); whole && whole->is_array())
      return {std::vector<json>(whole->begin(), whole->end()), false};
  }

  std::vector<json> found;
  bool in_string = false;
  bool escaped = false;
  int depth = 0;
  std::size_t object_start = 0;
  for (std::size_t i = first; i < body.size(); ++i) {
    const char c = body[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      if (depth == 0) object_start = i;
      ++depth;
    } else if (c == '}' && depth > 0) {
      if (--depth == 0) {
        if (auto object = parse(body.substr(object_start, i - object_start + 1)))
          found.push_back(std::move(*object));
      }
    }
  }
  if (found.empty()) return {};
  fmt::print(stderr,
             "[extraction] salvaged {} complete entr{} from malformed/truncated JSON ({} chars)\n",
             found.size(), found.size() == 1 ? "y" : "ies", text.size());
  return {std::move(found), true};
}

}  // namespace orv::structured
