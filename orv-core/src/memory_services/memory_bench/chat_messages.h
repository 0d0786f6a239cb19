// Chat messages of the memory benches' LLM requests, in the JSON form the
// chat endpoints take. Pure.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orv::memory_bench {

struct ChatMessage {
  std::string role;  // "system", "user", "assistant"
  std::string content;
};

// [{"content": ..., "role": ...}, ...] in the messages' order.
nlohmann::json chat_messages(const std::vector<ChatMessage>& messages);

}  // namespace orv::memory_bench
