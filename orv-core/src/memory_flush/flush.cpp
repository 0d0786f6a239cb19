// The memory flush pass; see flush.h.
#include "memory_flush/flush.h"

#include "config/json_record.h"
#include "util/json_instances.h"

namespace orv::memory_flush {

Status flush(const FlushStores&, const FlushSource&) { return {}; }

Status flush_transcript_path(const FlushStores& stores, std::string_view path) {
  FlushSource source;
  source.transcript_path = std::string(path);
  return flush(stores, source);
}

Status flush_from_cli(const FlushStores& stores, std::optional<std::string_view> session_id,
                      std::optional<std::string_view> stdin_text) {
  std::optional<nlohmann::json> hook;
  if (stdin_text && !stdin_text->empty()) {
    // Exceptions are off, so broken JSON comes back as a discarded value; hook then stays empty
    // and the flush goes ahead with the session id alone.
    auto parsed = nlohmann::json::parse(*stdin_text, nullptr, false);
    if (!parsed.is_discarded()) hook = std::move(parsed);
  }
  FlushSource source;
  if (session_id) source.session_id = std::string(*session_id);
  // Points into the local hook, so the pointer is valid only until this function returns.
  source.hook = hook ? &*hook : nullptr;
  return flush(stores, source);
}

Result<FlushRequest> parse_flush_request(std::string_view) { return FlushRequest{}; }

std::optional<std::string> hook_project(const nlohmann::json&) { return std::nullopt; }

// Only the presence of the key counts: {"transcript_path": null} still gets the first scope, while
// an object without the key, or JSON that is no object, gets the second.
std::string hook_scope(const nlohmann::json& hook) {
  return hook.is_object() && hook.contains("transcript_path") ? "capture:ide:claude-code"
                                                              : "capture:ide:cursor";
}

}  // namespace orv::memory_flush
