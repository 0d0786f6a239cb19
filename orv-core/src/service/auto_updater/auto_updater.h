// The updater's small entry points that other parts consult: whether
// automatic updates are on, where the install's project root is, and the
// background refresh of the stored update notice.
//
// The refresh does not ask the product's web service yet: it starts nothing
// and leaves the stored notice as it is. Reads the environment afresh on
// each call; thread-safe while nothing changes the environment.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::auto_updater {

// False when ORV_STACK, trimmed, is exactly "cloud", or ORV_AUTO_UPDATE,
// trimmed and lower-cased, is "0", "off" or "false"; else true.
bool auto_update_enabled();

// The install's project root for the executable at `exe`, by the one rule
// of a run's project folder (channel/root_rule.h) with `exe` as the program.
// Fails "Cannot find project root" only when nothing names a folder and the
// working folder cannot be read.
Result<std::filesystem::path> project_root_from_exe(const std::filesystem::path& exe);

// Starts the background refresh of the update notice for the running build
// `version` and returns at once; the caller never learns its outcome. The
// task holds its own reference to `db`.
void refresh_update_notice(std::string version, std::optional<std::string> user_id,
                           std::shared_ptr<db::Database> db, bool auto_update);

}  // namespace orv::auto_updater
