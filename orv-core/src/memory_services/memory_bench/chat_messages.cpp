// Chat message list for LLM requests.
#include "memory_bench/chat_messages.h"

#include "util/json_instances.h"

namespace orv::memory_bench {

nlohmann::json chat_messages(const std::vector<ChatMessage>& messages) {
  auto list = nlohmann::json::array();
  for (const auto& m : messages) list.push_back({{"role", m.role}, {"content", m.content}});
  return list;
}

}  // namespace orv::memory_bench
