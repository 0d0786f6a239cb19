// Reading the "User: " / "Assistant: " transcripts of the bench fixtures.
#include "memory_bench/transcript.h"

#include "util/json_instances.h"

namespace orv::memory_bench {

// Walks the text line by line: a line with a role prefix opens a message, and any other line
// extends the last one, so "User: a\nb" gives one message with content "a\nb".
std::vector<nlohmann::json> parse_transcript(std::string_view text) {
  std::vector<nlohmann::json> messages;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // After a last line without a line feed this is size + 1, which also ends the loop; a final
    // line feed adds no empty line.
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    constexpr std::string_view kUser = "User: ";
    constexpr std::string_view kAssistant = "Assistant: ";
    if (line.starts_with(kUser)) {
      messages.push_back({{"role", "user"}, {"content", std::string(line.substr(kUser.size()))}});
    } else if (line.starts_with(kAssistant)) {
      messages.push_back(
          {{"role", "assistant"}, {"content", std::string(line.substr(kAssistant.size()))}});
    } else if (!messages.empty()) {
      // The reference points into the last message, so the appends below change it in place.
      auto& content = messages.back()["content"].get_ref<std::string&>();
      content.push_back('\n');
      content.append(line);
    }
  }
  return messages;
}

}  // namespace orv::memory_bench
