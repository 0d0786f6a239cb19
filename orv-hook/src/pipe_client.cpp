/*
 * Finds the project and its state folder, and talks to the daemon through the channel layer's line
 * socket. For a start, project_root's result goes to orv_dir, whose choice goes to
 * make_state_folder before files in it are opened. An exchange dumps the request to one line, then
 * checks, trims and parses the reply. Socket, text and parser failures all become a PipeError,
 * which failure_reason reduces to a short word.
 */
#include "pipe_client.h"

#include <cerrno>
#include <chrono>
#include <string_view>

#include "channel/line_exchange.h"
#include "channel/root_rule.h"
#include "hook.h"

namespace orv::hook {
namespace {

// An endpoint error keeps only its text; with os_code 0 and no timeout flag, failure_reason calls
// it "daemon-error".
PipeError pipe_error(const channel::LineError& error) {
  if (!error.endpoint_error.empty()) return PipeError{error.endpoint_error};
  return PipeError{os_error_text(error.os_code), error.os_code, error.timed_out};
}

// Length of the white-space character that begins `s`, 0 for none: ASCII
// white space and the Unicode spaces and line breaks.
std::size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  static constexpr std::string_view kWide[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view w : kWide)
    if (s.starts_with(w)) return w.size();
  return 0;
}

std::size_t space_at_back(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Tries the last two bytes, then three, and the match must fill the whole tail. For E2 80 85 the
  // tail 80 85 gives 0, then all three bytes give 3; a tail of tab and "x" gives 1, not 2, and is
  // rejected.
  for (std::size_t len : {2u, 3u})
    if (s.size() >= len && space_at_front(s.substr(s.size() - len)) == len) return len;
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

std::expected<std::filesystem::path, std::string> project_root() {
  const channel::RootInputs inputs = channel::current_root_inputs();
  const channel::RootFinding found = channel::find_project_root(inputs);
  // Unreadable when the rule looked: the look-up's own error text.
  if (found.source == channel::RootFinding::Source::WorkingFolder && inputs.working.empty())
    return current_folder();
  return found.root;
}

bool make_state_folder(const std::filesystem::path& state) {
  std::error_code ec;
  // Must be read before the folder is made, or a new folder would look old and get no ignore file.
  const bool existed = std::filesystem::symlink_status(state, ec).type() != std::filesystem::file_type::not_found;
  if (!make_private_dirs(state)) return false;
  if (!existed && state.filename() == ".orv") channel::write_state_folder_ignore(state);
  return true;
}

std::filesystem::path orv_dir(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::exists(folder / ".orv", ec)) return folder / ".orv";
  if (std::filesystem::exists(folder / ".qo", ec)) return folder / ".qo";
  return folder / ".orv";
}

std::expected<int, PipeError> pipe_connect(const std::filesystem::path& socket_path) {
  auto fd = channel::connect_line_socket(socket_path, std::chrono::milliseconds(0));
  if (!fd) return std::unexpected(pipe_error(fd.error()));
  return *fd;
}

std::expected<nlohmann::json, PipeError> pipe_exchange(const std::filesystem::path& socket_path,
                                                       const nlohmann::json& request,
                                                       unsigned read_limit_secs) {
  // The connect never waits for a busy listener; the limit runs from the
  // connection.
  auto reply = channel::exchange_line(socket_path, request.dump() + "\n", std::chrono::milliseconds(0),
                                      std::chrono::seconds(read_limit_secs));
  if (!reply) return std::unexpected(pipe_error(reply.error()));
  if (!is_utf8(reply->line)) return std::unexpected(PipeError{"stream did not contain valid UTF-8"});
  // The JSON parser itself skips only space, tab, CR and LF, so a no-break space left at the end
  // would fail the parse.
  const std::string_view text = trim_unicode(reply->line);
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(PipeError{e.what()});
  }
}

std::string failure_reason(const PipeError& error) {
  // The flag is tested first, so a reply that ran out of time is a "timeout" whatever os_code
  // holds.
  if (error.timed_out) return "timeout";
  switch (error.os_code) {
    case ENOENT:
    case ENOTDIR:
      return "no-socket";
    case ECONNREFUSED:
      return "conn-refused";
    case EAGAIN:
    case ETIMEDOUT:
      return "timeout";
    case EPIPE:
    case ECONNRESET:
      return "conn-dropped";
    // Also reached with os_code 0, as for a reply that is not UTF-8 or not JSON.
    default:
      return "daemon-error";
  }
}

}  // namespace orv::hook
