/*
 * Takes a path and a text and does nothing with either.
 */
#include "agents/inbox.h"

namespace orv::agent {

void append_inbox(const std::filesystem::path&, std::string_view) {}

}  // namespace orv::agent
