// The systemd user unit that starts a project's stack at login, and
// `service install` / `uninstall` over it; see autostart.h.
#include "service_control/autostart.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "daemon/lifecycle.h"
#include "process/bounded_run.h"
#include "project/output.h"
#include "service_control/node_runtime.h"
#include "service_control/service.h"
#include "util/atomic_write.h"
#include "util/sha256.h"
#include "util/siphash.h"
#include "util/text.h"

namespace orv::service {
namespace fs = std::filesystem;
namespace {

// Builds, registers and removes the systemd user unit that starts one project's stack. The unit's
// name is a hash of the root's path text, so install and uninstall reach the same entry with
// nothing recorded elsewhere, and both also clear the entry under the legacy hash. unit_text puts
// the file together from quoting helpers, one for each way systemd reads a setting. install writes
// that text and then has systemctl reload and enable it; remove_autostart goes the other way,
// disabling before it deletes.
constexpr std::string_view kNamePrefix = "OrvConsole_";
// systemctl only talks to the user's service manager; a manager that does
// not answer must not hold the command up.
constexpr std::chrono::milliseconds kSystemctlLimit{15'000};

// Keeps two failures apart: a systemctl that could not be run (`started` false, reason in
// `start_error`) and one that ran but failed or hit the limit. install returns an error for the
// first and just prints a notice for the second.
struct SystemctlRun {
  bool started = false;
  bool succeeded = false;
  std::string start_error;
};

// Runs `systemctl --user <args>` to its end (or the limit); its output is
// passed on, standard output to ours unless `quiet_out`, standard error to
// ours unless `quiet_err`.
SystemctlRun systemctl(std::vector<std::string> args, bool quiet_out, bool quiet_err) {
  process::SpawnOptions options;
  options.argv = {"systemctl", "--user"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.in = process::Stdio::null;
  process::RunLimits limits;
  limits.time_limit = kSystemctlLimit;
  limits.stream_cap = 64 * 1024;
  limits.end_with_leader = true;
  auto run = process::run_bounded(std::move(options), limits);
  if (!run) return {.started = false, .succeeded = false, .start_error = run.error().chain()};
  if (!quiet_out && !run->out.empty()) project::print_text(run->out);
  if (!quiet_err && !run->err.empty()) project::print_error_text(run->err);
  // A run that hit the time limit counts as failed whatever its exit status says.
  return {.started = true, .succeeded = !run->timed_out && run->status.success(), .start_error = {}};
}

std::string unit_file_name(std::string_view name) { return fmt::format("{}.service", name); }

// Escapes `\` and `"` (and, for a command line, `$`) inside double quotes,
// and every `%` as "%%".
std::string quoted_unit_value(std::string_view text, bool escape_dollar) {
  std::string out = "\"";
  for (char c : text) {
    // Each test writes a prefix and the last push_back writes the character itself, so `"` becomes
    // `\"` and `%` becomes `%%`. Going byte by byte is right for UTF-8, whose multi-byte
    // characters hold no ASCII bytes.
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '%') out.push_back('%');
    if (c == '$' && escape_dollar) out.push_back('$');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

// These digits are part of the file names of installed units. Another hash or length would leave
// those units under names that uninstall no longer looks for.
std::string autostart_suffix(std::string_view path_text) {
  return util::sha256_hex(path_text).substr(0, 8);
}

std::string legacy_autostart_suffix(std::string_view path_text) {
  std::string bytes(path_text);
  // The closing byte belongs to the hashed text; without it the result would not match the names
  // of earlier entries.
  bytes.push_back(static_cast<char>(0xFF));
  // Padding to eight digits keeps leading zeros: 0x1a2b gives "00001a2b".
  return fmt::format("{:08x}", static_cast<std::uint32_t>(util::siphash13(bytes)));
}

std::string autostart_name(std::string_view suffix) { return fmt::format("{}{}", kNamePrefix, suffix); }

std::string exec_quoted(std::string_view text) { return quoted_unit_value(text, true); }

// In the shell form systemd turns "$$0" into "$0" before sh sees it, so the shell expands it to
// the path. exec then puts the program in the shell's place, and no extra process stays between
// systemd and it.
std::string exec_line(std::string_view program, std::string_view arguments) {
  const bool plain = std::ranges::none_of(program, [](char c) {
    // char may be signed; without the cast the bytes of "é" would be negative, count as below 0x20
    // and send a harmless path through the shell.
    const auto byte = static_cast<unsigned char>(c);
    return c == '"' || c == '\'' || c == '\\' || byte < 0x20 || byte == 0x7f;
  });
  if (plain) {
    std::string word = "\"";
    for (char c : program) {
      if (c == '%') word.push_back('%');
      word.push_back(c);
    }
    return fmt::format("{}\" {}", word, arguments);
  }
  // The shell gets the path as $0 and the arguments as "$@", both words
  // that systemd unquotes and unescapes like any argument.
  return fmt::format(R"(/bin/sh -c "exec \"$$0\" \"$$@\"" {} {})", exec_quoted(program), arguments);
}

std::string environment_quoted(std::string_view name, std::string_view value) {
  return quoted_unit_value(fmt::format("{}={}", name, value), false);
}

std::string path_setting(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  // A closing "/" still names the same directory, so `/srv/a\` can be written as `/srv/a\/`.
  if (!out.empty() && (out.back() == '\\' || out.back() == ' ' || out.back() == '\t')) out.push_back('/');
  return out;
}

Result<std::string> unit_text(const fs::path& project_root) {
  const std::string& root = project_root.native();
  // A line break would end the setting early and have the rest of the path read as a line of its
  // own.
  if (root.find_first_of("\r\n") != std::string::npos)
    return fail(fmt::format("the project root {} holds a line break, which a systemd unit cannot name",
                            util::quoted(util::path_text(project_root))));
  if (!util::is_valid_utf8(root))
    return fail(fmt::format("the project root {} is not UTF-8, which a systemd unit must be",
                            util::quoted(util::path_text(project_root))));
  const std::string exe = (project_root / "orv-core").native();
  std::string description;
  // systemd expands `%` specifiers in a description as well, but the value takes no quotes, so
  // doubling `%` is enough.
  for (char c : root) {
    if (c == '%') description.push_back('%');
    description.push_back(c);
  }
  // Type=oneshot with RemainAfterExit=yes keeps the unit active after `service start` has exited,
  // so stopping the unit later still runs ExecStop.
  return fmt::format(
      "[Unit]\n"
      "Description=orv local stack of {}\n"
      "\n"
      "[Service]\n"
      "Type=oneshot\n"
      "RemainAfterExit=yes\n"
      "WorkingDirectory={}\n"
      "Environment={}\n"
      "ExecStart={}\n"
      "ExecStop={}\n"
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n",
      description, path_setting(root), environment_quoted("ORV_PROJECT_PATH", root),
      exec_line(exe, "service start --no-browser"), exec_line(exe, "service stop"));
}

void remove_autostart(std::string_view suffix, bool quiet) {
  const std::string name = autostart_name(suffix);
  const std::string file = unit_file_name(name);
  bool removed = false;
  auto folder = daemon::unit_folder();
  std::error_code ec;
  // Disabling needs the unit file (its [Install] section), so it goes first.
  const bool present = folder && fs::symlink_status(*folder / file, ec).type() != fs::file_type::not_found;
  // The status above does not follow links, so a dangling link under this name counts as present
  // and is removed too.
  if (present) {
    removed = systemctl({"disable", file}, false, true).succeeded;
    // The file is deleted even when disabling failed, for instance because no user manager
    // answered. The reload then makes a running manager drop the deleted unit.
    if (fs::remove(*folder / file, ec)) {
      removed = true;
      (void)systemctl({"daemon-reload"}, true, true);
    }
  }
  if (removed || !quiet)
    project::print_line(fmt::format("[service] removed auto-start {} (systemd user unit, if present)", name));
}

Status install(const fs::path& project_root) {
  if (!node_runtime::find_node(project_root)) return fail(std::string(node_runtime::kNoNodeText));
  const fs::path console = project_root / "MCP-servers" / "orv-console";
  // With an error code the file checks do not throw; a path that cannot be examined is treated
  // like a missing file.
  std::error_code ec;
  if (!fs::is_regular_file(console / "dist" / "index.js", ec))
    return fail(fmt::format("gateway not built: {}/dist/index.js", util::path_text(console)));

  const std::string text = util::path_text(project_root);
  const std::string current = autostart_suffix(text);
  const std::string legacy = legacy_autostart_suffix(text);
  // An entry left under the legacy name would start the same stack a second time at login. If both
  // hashes agreed, this would remove the entry under the current name, hence the comparison.
  if (current != legacy) remove_autostart(legacy, true);
  const std::string name = autostart_name(current);

  const fs::path exe = project_root / "orv-core";
  if (!fs::is_regular_file(exe, ec)) return fail(fmt::format("orv-core not found at {}", util::path_text(exe)));

  auto unit = unit_text(project_root);
  if (!unit) return fail(unit.error());
  auto folder = daemon::unit_folder();
  if (!folder) return fail(folder.error());
  fs::create_directories(*folder, ec);
  if (ec) return fail(Error(ec.message()).context(fmt::format("create {}", util::path_text(*folder))));
  const fs::path unit_path = *folder / unit_file_name(name);
  // The atomic write means systemd finds either the old unit or the whole new one, also when
  // install is repeated over an existing entry.
  if (auto written = util::write_file_atomically(unit_path, *unit, {.mode = 0644}); !written)
    return fail(written.error());

  // The reload comes first so that the manager knows the new file when it is enabled.
  for (const std::string_view step : {"daemon-reload", "enable"}) {
    std::vector<std::string> args{std::string(step)};
    if (step == "enable") args.push_back(unit_file_name(name));
    auto run = systemctl(std::move(args), false, false);
    if (!run.started)
      return fail(Error(run.start_error).context(fmt::format("run systemctl --user {}", step)));
    // Not an error: the unit file stays in place, the user is told how to start by hand, and
    // install reports success.
    if (!run.succeeded) {
      project::print_line("[service] ⚠️  could not register auto-start — start manually: orv-core service start");
      return {};
    }
  }
  project::print_line(fmt::format("[service] ✅ systemd user unit installed: {} (starts at login)",
                                  unit_file_name(name)));
  return {};
}

// Needs just the path text, so it also works when Node, the gateway or orv-core is already gone
// from the project.
Status uninstall(const fs::path& project_root) {
  const std::string text = util::path_text(project_root);
  const std::string current = autostart_suffix(text);
  const std::string legacy = legacy_autostart_suffix(text);
  if (current != legacy) remove_autostart(legacy, true);
  remove_autostart(current, false);
  return {};
}

}  // namespace orv::service
