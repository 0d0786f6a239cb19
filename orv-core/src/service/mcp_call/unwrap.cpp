// Tool-result unwrapping.
#include "mcp_call/unwrap.h"

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_call {
namespace {

// The last line of `text` that is not blank once trimmed, trimmed.
std::optional<std::string_view> last_filled_line(std::string_view text) {
  std::optional<std::string_view> last;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a further newline the rest becomes empty, which ends the loop after this line.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    line = util::trim(line);
    if (!line.empty()) last = line;
  }
  return last;
}

}  // namespace

nlohmann::json unwrap_tool_result(const nlohmann::json& result) {
  if (!result.is_object()) return result;
  const auto content = result.find("content");
  // An object without a "content" array is not taken for a tool result and comes back whole.
  if (content == result.end() || !content->is_array()) return result;
  if (content->size() == 1) {
    const nlohmann::json& only = content->front();
    const auto text = only.is_object() ? only.find("text") : only.end();
    if (only.is_object() && text != only.end() && text->is_string()) {
      const std::string& body = text->get_ref<const std::string&>();
      // The whole text is tried first, so JSON spread over several lines is not cut down to its
      // last one.
      if (auto whole = util::parse_json(body)) return std::move(*whole);
      // The first character is checked so that "done\n42" does not turn into the number 42; a text
      // of just "42" has already parsed above.
      if (auto line = last_filled_line(body); line && (line->front() == '{' || line->front() == '[')) {
        if (auto tail = util::parse_json(*line)) return std::move(*tail);
      }
    }
  }
  // Reached with no element or several, with an element that has no string text, and with text
  // that gave no JSON.
  return *content;
}

}  // namespace orv::mcp_call
