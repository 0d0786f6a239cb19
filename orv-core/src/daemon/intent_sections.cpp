// Rendering the intent signal and recording auto-route outcomes.
#include "daemon/intent_sections.h"

namespace orv::daemon {

Result<std::optional<intent_signal::IntentSignal>> intent_signal_guarded(db::Database&,
                                                                         std::string_view,
                                                                         std::string_view) {
  return std::optional<intent_signal::IntentSignal>{};
}
std::string render_intent_signal(const intent_signal::IntentSignal&, db::Database&) { return {}; }
Result<std::optional<std::string>> get_tool_input_schema(db::Database&, std::string_view,
                                                         std::string_view) {
  return std::optional<std::string>{};
}
Result<std::uint64_t> record_signal_outcome(db::Database&, std::string_view, std::string_view) {
  return 0;
}

}  // namespace orv::daemon
