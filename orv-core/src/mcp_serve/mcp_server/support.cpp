// Support routines of the qc_ tool handlers; see support.h.
#include "mcp_server/support.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "db/database.h"
#include "db/scheduled_tasks.h"
#include "mcp_server/context.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_server {
namespace fs = std::filesystem;
namespace {

// Must be written in lower case, since is_memory_write_tool lowers the tool name before comparing.
constexpr std::array<std::string_view, 5> kMemoryWriteTools = {
    "memory_pin", "memory_store", "memory_unpin", "memory_reject", "memory_correct"};

// An error while reading the status or the size counts as "no", so an unreadable candidate is
// passed over rather than reported. The status call follows symbolic links, so a link to a regular
// file is accepted.
bool regular_file(const fs::path& p, bool non_empty) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  if (!non_empty) return true;
  auto size = fs::file_size(p, ec);
  return !ec && size > 0;
}

// Accepts an optional sign and then digits only: "+7" gives 7 and "-7" gives -7, while "", "+",
// "+-7" and "7a" give nothing. A number outside the 64-bit range is refused through the from_chars
// error.
std::optional<std::int64_t> read_i64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t start = 0;
  if (text[0] == '+' || text[0] == '-') start = 1;
  if (start == text.size()) return std::nullopt;
  for (std::size_t i = start; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  // from_chars takes a leading '-' but not a '+'.
  std::string_view digits = text[0] == '+' ? text.substr(1) : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> id_argument(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find("id");
  if (it == arguments.end()) return std::nullopt;
  if (it->is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so a value above INT64_MAX is possible
    // here. It is refused, because the cast would otherwise turn it into a negative id.
    if (it->is_number_unsigned()) {
      auto u = it->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    return it->get<std::int64_t>();
  }
  // Text is trimmed first, so " 12 " means 12. A JSON number with a fraction part, such as 12.0,
  // is not an integer and gives nothing.
  if (it->is_string()) return read_i64(util::trim(it->get_ref<const std::string&>()));
  return std::nullopt;
}

std::optional<std::string> name_argument(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find("name");
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  std::string name(util::trim(it->get_ref<const std::string&>()));
  // A name of spaces only counts as absent, so the caller is asked which task is meant instead of
  // having an empty name looked up.
  if (name.empty()) return std::nullopt;
  return name;
}

// Tells a failed lookup from a missing row: the outer result carries the database error, the inner
// optional says whether the task exists. Both become answer texts.
std::variant<ScheduleTarget, std::string> target_by_id(db::Database& core, std::int64_t id) {
  auto row = core.get_task_summary(id);
  if (!row) return "Couldn't look that up: " + row.error().message();
  if (!*row)
    return "No scheduled task with id " + std::to_string(id) + ". qc_schedule_list shows what exists.";
  return ScheduleTarget{(*row)->name, (*row)->schedule, id, (*row)->enabled};
}

}  // namespace

// The server name matches by substring but the tool name must match whole, both ignoring case.
// "My-Recall" with "MEMORY_STORE" is true; "recall" with "memory_store_all" is false.
bool is_memory_write_tool(std::string_view server_name, std::string_view tool_name) {
  const std::string server = util::ascii_lower(server_name);
  if (server.find("recall") == std::string::npos && server.find("memory") == std::string::npos)
    return false;
  const std::string tool = util::ascii_lower(tool_name);
  for (auto name : kMemoryWriteTools)
    if (tool == name) return true;
  return false;
}

// Gathers the candidates in order of preference, leaving out a place that cannot be determined,
// then searches the list twice. With an empty memory.db beside the core database and a filled one
// in the working folder, the first pass picks the filled one.
Result<std::string> memory_db_path(db::Database* core) {
  std::vector<fs::path> candidates;
  if (core != nullptr) {
    if (auto file = core->file_path(); file && !file->empty())
      candidates.push_back(fs::path(*file).replace_filename("memory.db"));
  }
  if (const char* project = std::getenv("ORV_PROJECT_PATH");
      project != nullptr && util::is_valid_utf8(project))
    candidates.push_back(fs::path(project) / "memory.db");
  std::error_code ec;
  if (fs::path cwd = fs::current_path(ec); !ec) candidates.push_back(cwd / "memory.db");

  for (bool non_empty : {true, false})
    for (const auto& c : candidates)
      if (regular_file(c, non_empty)) return util::path_text(c);
  return fail("memory is unavailable \u2014 no memory store on this install");
}

Result<std::string> memory_db_path(const ServerContext& context) {
  return memory_db_path(context.db.get());
}

// Looks for "daemon" in the message, case-sensitively, and replaces the whole error, so the
// original text is lost on a match.
Error memory_unavailable_error(Error error) {
  if (error.message().find("daemon") != std::string::npos)
    return Error("memory is unavailable \u2014 the orv daemon is not running (./start-orv.sh)");
  return error;
}

std::variant<ScheduleTarget, std::string> resolve_schedule_target(db::Database& core,
                                                                  const nlohmann::json& arguments) {
  // A usable id wins: if no task has it, the name is not tried. An unusable id, such as "abc", is
  // treated as absent and the name decides.
  if (auto id = id_argument(arguments)) return target_by_id(core, *id);
  if (auto name = name_argument(arguments)) {
    auto id = core.find_task_id_by_name(*name);
    if (!id) return "Couldn't look that up: " + id.error().message();
    if (!*id)
      return "No scheduled task named '" + *name + "'. qc_schedule_list shows the names and ids.";
    // The name only yields an id; the details come from the same lookup as above, so both routes
    // fill the target alike.
    return target_by_id(core, **id);
  }
  return std::string("Say which one: pass 'id' (from qc_schedule_list) or the exact 'name'.");
}

std::variant<ScheduleTarget, std::string> resolve_schedule_target(const ServerContext& context,
                                                                  const nlohmann::json& arguments) {
  // Without an open database the answer is a text like the other failures, and nothing is
  // dereferenced.
  if (!context.db) return std::string("Couldn't look that up: the core database is not open");
  return resolve_schedule_target(*context.db, arguments);
}

Result<fs::path> path_not_found_error(std::variant<fs::path, std::error_code> resolution,
                                      std::string_view relative_path) {
  if (auto* p = std::get_if<fs::path>(&resolution)) return std::move(*p);
  const auto& ec = std::get<std::error_code>(resolution);
  // Keeps the system's message as the cause and puts the path the caller gave in front of it as
  // context.
  return fail(Error(ec.message()).context("path not found: " + std::string(relative_path)));
}

}  // namespace orv::mcp_server
