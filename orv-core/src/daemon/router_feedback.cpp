// The router_log feedback statements.
#include "daemon/router_feedback.h"

namespace orv::daemon {

Result<std::uint64_t> record_router_feedback(db::Database&, std::optional<std::string_view>) {
  return 0;
}
void record_router_feedback_quietly(db::Database&, std::optional<std::string_view>) {}

}  // namespace orv::daemon
