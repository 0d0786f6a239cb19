// The one-time lift of "capture:ide:" out of scope_deny in an existing
// `.orv/inject-config.json`. The file's text is edited in place (layout, key
// order and other entries kept), a marker member records that the lift ran
// so that a person who puts the entry back keeps it, and nothing is written
// unless a re-read shows the removal and the marker as the only changes.
//
// Not synchronised with other processes beyond the atomic replacement of
// the file: two runs racing either both find the marker or both write the
// same text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::inject_select {

// The marker member's key; its presence, with any value, means done.
inline constexpr std::string_view kP4MarkerKey = "_p4_capture_ide_lifted";

// Migrates `<folder>/inject-config.json`: true when the file was changed,
// false when there was nothing to do (no file, not a JSON object, marker
// present, no "capture:ide:" in scope_deny). An error leaves the file as it
// was.
Result<bool> migrate_p4_config(const std::filesystem::path& folder);

// The runner's report of a completed migration, without its line end.
std::string p4_migrated_line();

}  // namespace orv::inject_select
