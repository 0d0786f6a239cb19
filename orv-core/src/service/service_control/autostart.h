// Start at login for one project's stack: a systemd user unit named after
// the project root, and the pure pieces behind it (the name's suffixes and
// the quoting of the root inside a unit file). `service install` and
// `uninstall` (service.h) are built on these. No state; the functions that
// touch the unit folder or run systemctl block.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::service {

// The eight lower-case hex digits that name the entry of a project root,
// given the root's path text: the first four bytes of its SHA-256.
std::string autostart_suffix(std::string_view path_text);
// The suffix of earlier installs, kept only to remove their entries: the
// low 32 bits of SipHash-1-3 (zero keys) over the text and one 0xFF byte.
std::string legacy_autostart_suffix(std::string_view path_text);
// "OrvConsole_" + suffix.
std::string autostart_name(std::string_view suffix);

// A value quoted for a command line of a unit (ExecStart=, ExecStop=): in
// double quotes, with `\` and `"` escaped, `%` written "%%" (no specifier)
// and `$` written "$$" (no variable).
std::string exec_quoted(std::string_view text);
// A command line of a unit running `program` (a path) with `arguments`
// (already quoted as needed). systemd refuses a program name holding a
// quote, a backslash or a control character, and expands neither `$` nor
// escapes in it; such a path is handed to /bin/sh as an argument instead.
std::string exec_line(std::string_view program, std::string_view arguments);
// One Environment= assignment NAME=value in double quotes: as exec_quoted
// but `$` kept, since assignments are not expanded.
std::string environment_quoted(std::string_view name, std::string_view value);
// A path for a setting that takes the rest of the line as it is
// (WorkingDirectory=): `%` written "%%", and a "/" added after a final
// backslash or white space, which the unit parser would take as a line
// continuation or strip.
std::string path_setting(std::string_view path);

// The whole unit for `project_root`: it runs `<root>/orv-core service start
// --no-browser` at login in the root, with ORV_PROJECT_PATH set to it, and
// `service stop` when stopped. Fails for a root that holds a line break or
// is not UTF-8, which no unit line can carry.
Result<std::string> unit_text(const std::filesystem::path& project_root);

// Disables and deletes the unit of "OrvConsole_" + suffix. Prints
// "[service] removed auto-start {name} (systemd user unit, if present)"
// when something was removed or `quiet` is false. Never fails.
void remove_autostart(std::string_view suffix, bool quiet);

}  // namespace orv::service
