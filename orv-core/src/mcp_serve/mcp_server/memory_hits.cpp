// Formatting memory hits for the search tool's answer; see memory_hits.h.
#include "mcp_server/memory_hits.h"

#include <fmt/format.h>

#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_server {
namespace {

// The limit counts characters, not bytes: 500 two-byte characters fill 1000 bytes and are kept
// whole.
constexpr std::size_t kTextChars = 500;

// A hit that is not an object gives null for each key, so it still gets its numbered line, with
// score 0 and no text. The pointer refers into `hit`.
const nlohmann::json* member(const nlohmann::json& hit, const char* key) {
  if (!hit.is_object()) return nullptr;
  const auto it = hit.find(key);
  return it == hit.end() ? nullptr : &*it;
}

}  // namespace

std::vector<std::string> format_memory_hits(const std::vector<nlohmann::json>& hits) {
  std::vector<std::string> lines;
  lines.reserve(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const nlohmann::json* score = member(hits[i], "score");
    const nlohmann::json* text = member(hits[i], "text");
    // A score held as a string, such as "0.9", is not converted and prints as 0.000.
    const double value = score != nullptr && score->is_number() ? score->get<double>() : 0.0;
    const std::string cut =
        text != nullptr && text->is_string() ? util::first_chars(text->get_ref<const std::string&>(), kTextChars) : "";
    lines.push_back(fmt::format("{}. [{:.3f}] {}", i + 1, value, cut));
  }
  return lines;
}

}  // namespace orv::mcp_server
