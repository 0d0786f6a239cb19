// The error texts of the routing records. Pure and thread-safe.
#pragma once

#include <string_view>

#include "util/error.h"

namespace orv::router_log {

// The routing-feedback store's failure: a new error built from the database
// error's text, with no cause of its own.
Error routing_feedback_store_failed(std::string_view db_error_text);

}  // namespace orv::router_log
