// One setting of the gateway console's database (`gateway_settings` in
// gateway.db), read on a connection of its own that is opened read-only and
// closed again. The database belongs to the separate console program; this
// system never writes it. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::config {

// The `value` of the row whose `key` is `key`, without white space at either
// end. Nothing when the file is absent, the row or its text is missing, the
// trimmed value is empty, or anything fails (open, prepare, query).
std::optional<std::string> gateway_setting(const std::filesystem::path& db,
                                           std::string_view key);

}  // namespace orv::config
