// The wording of the routing records' errors.
#include "router_log/error_text.h"

#include <fmt/format.h>

namespace orv::router_log {

Error routing_feedback_store_failed(std::string_view db_error_text) {
  return Error(fmt::format("Failed to store routing feedback: {}", db_error_text));
}

}  // namespace orv::router_log
