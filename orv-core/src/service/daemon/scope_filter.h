// Reading the scope filter of a recall request (all surfaces, some
// surfaces, one conversation) from its JSON, and turning it into the one
// optional scope text the recall searches with.
//
// The type itself is continuity::ScopeFilter (its bare-text form is
// `Named`, the "all surfaces" filter). Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "continuity/recall_v2_request.h"
#include "util/error.h"

namespace orv::daemon {

using continuity::ScopeFilter;

// The forms are tried in order: a string; an object whose "surfaces" is an
// array of strings; an object whose "conversation_id" is a string. Anything
// else fails with "data did not match any variant of untagged enum
// ScopeFilter". A parsed value has lost repeated keys, so this reader cannot
// see them; the text reader below can.
Result<ScopeFilter> read_scope_filter(const nlohmann::json& value);

// The same from JSON text, where a key that a form needs and that the
// object repeats rules that form out. Text that is not JSON fails with the
// same error.
Result<ScopeFilter> read_scope_filter_text(std::string_view json_text);

// The scope a recall under `filter` searches with: none for no filter, a
// bare text or an empty surface list; "workbench:surface:<first>" for
// surfaces; for a conversation, none when its gateway row says
// scope_filter_mode "all" (NULL counting as "all"), else the conversation
// id (also when the gateway database, the row or the read is missing).
std::optional<std::string> recall_scope(const std::optional<ScopeFilter>& filter,
                                        const std::filesystem::path& project_root);

}  // namespace orv::daemon
