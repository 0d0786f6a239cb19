// Output-path injection for tools that write files.
#include "output_paths/output_paths.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "channel/utf8.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::output_paths {
namespace {

namespace fs = std::filesystem;

// Handled in this order, with the folder argument last: when its folder cannot be made, file
// arguments filled earlier in the same call remain set.
constexpr std::array<std::string_view, 4> kPathArguments = {
    "filePath", "requestFilePath", "responseFilePath", "outputDirPath"};

// Off for "1" or "true" in any case; any other value leaves it on.
bool injection_disabled() {
  // Read again on each call, so a change of the variable acts on the next call.
  const char* value = std::getenv("ORV_DISABLE_OUTPUT_PATH_INJECTION");
  if (value == nullptr) return false;
  const std::string text = util::to_lower(value);
  return text == "1" || text == "true";
}

// Every character but ASCII letters, digits and "-" becomes one "_",
// whatever its length in bytes (an ill-formed run counts as one).
std::string name_part(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    // A negative result gives the length of an ill-formed run. Its absolute value is how far to
    // advance, so it must not be zero or the loop would not end. Testing n == 1 keeps the lead
    // byte of a longer sequence from being copied. For example, my.server becomes my_server.
    const int n = channel::utf8_sequence(name, i);
    const auto c = static_cast<unsigned char>(name[i]);
    const bool keep = n == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                 (c >= '0' && c <= '9') || c == '-');
    out.push_back(keep ? static_cast<char>(c) : '_');
    i += static_cast<std::size_t>(n < 0 ? -n : n);
  }
  return out;
}

std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  // gmtime_r fills the caller's struct, whereas gmtime may share a static one between threads.
  gmtime_r(&seconds, &parts);
  std::array<char, 32> buffer{};
  // The result has 16 characters for a four-digit year, well within the buffer; strftime returns
  // the length without the terminator.
  const std::size_t n = std::strftime(buffer.data(), buffer.size(), "%Y%m%dT%H%M%SZ", &parts);
  return std::string(buffer.data(), n);
}

// Whether the schema property lets the argument take text.
bool takes_text(const nlohmann::json& property) {
  // A property that says nothing usable about its type counts as text: a non-object such as true,
  // or an object with neither a string type nor an anyOf array. A type given as a string decides
  // alone, before anyOf is looked at.
  if (!property.is_object()) return true;
  auto type = property.find("type");
  if (type != property.end() && type->is_string()) {
    const auto& text = type->get_ref<const std::string&>();
    return text == "string" || text == "any";
  }
  auto any_of = property.find("anyOf");
  if (any_of == property.end() || !any_of->is_array()) return true;
  for (const auto& option : *any_of) {
    if (option.is_object()) {
      auto option_type = option.find("type");
      if (option_type != option.end() && *option_type == "string") return true;
    }
  }
  return false;
}

bool is_blank(const nlohmann::json& arguments, std::string_view name) {
  auto value = arguments.find(name);
  if (value == arguments.end() || value->is_null()) return true;
  // A number or other non-string value counts as set and is left alone.
  return value->is_string() && util::trim(value->get_ref<const std::string&>()).empty();
}

// An extension from a "format" argument names a file, never a path: 1 to
// 10 ASCII letters or digits, else "bin".
std::string format_extension(const std::string& format) {
  if (format == "jpg" || format == "jpeg") return "jpg";
  if (format.empty() || format.size() > 10) return "bin";
  for (unsigned char c : format) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return "bin";
  }
  return format;
}

struct FileKind {
  // A view is enough for the folder, as it is set from literals; the extension owns its text
  // because it can come from the arguments.
  std::string_view folder;
  std::string extension;
};

FileKind file_kind(const nlohmann::json& arguments, std::string_view tool,
                   std::string_view argument) {
  // A text format decides before the tool name does, so even a trace tool called with format png
  // gets the screenshots folder and the extension png.
  if (auto format = arguments.find("format"); format != arguments.end() && format->is_string()) {
    return {"screenshots", format_extension(format->get_ref<const std::string&>())};
  }
  const std::string lower = util::to_lower(tool);
  auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  // The first matching part of the lower-cased name decides: page_trace_snapshot goes to the
  // traces, not to the screenshots. snapshot_memory matches none of these tests and falls through
  // to the argument name.
  if (has("memory_snapshot")) return {".orv/outputs", "heapsnapshot"};
  if (has("trace")) return {".orv/traces", "json.gz"};
  if (has("take_snapshot") || (has("snapshot") && !has("memory"))) return {"screenshots", "txt"};
  if (has("screenshot")) return {"screenshots", "png"};
  if (argument == "requestFilePath" || argument == "responseFilePath") {
    return {".orv/outputs", "raw"};
  }
  return {".orv/outputs", "bin"};
}

Status create_folder(const fs::path& folder) {
  std::error_code ec;
  // The error_code overload reports a file system error instead of throwing, and a folder that
  // already exists is no error.
  fs::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(
        Error(fmt::format("create {}: {}", util::path_text(folder), ec.message())));
  }
  return {};
}

// The disk tool of the monitoring server reads the whole machine when it is
// asked for no particular folder: on this system that is the root folder.
void fix_disk_path(std::string_view server, std::string_view tool, nlohmann::json& arguments) {
  if (server != "mcp-monitor" || tool != "get_disk_info") return;
  if (arguments.is_object()) {
    auto path = arguments.find("path");
    if (path != arguments.end() && path->is_string() &&
        !util::trim(path->get_ref<const std::string&>()).empty()) {
      return;
    }
  } else {
    // Null or other non-object arguments are replaced by an empty object, so that path can be set.
    arguments = nlohmann::json::object();
  }
  arguments["path"] = "/";
}

}  // namespace

Status inject_output_paths(std::string_view server, std::string_view tool,
                           nlohmann::json& arguments, const nlohmann::json& schema,
                           const std::filesystem::path& project_root,
                           std::chrono::system_clock::time_point now) {
  // Must come first: it runs even with injection switched off, and it can turn null arguments into
  // the object that the next check requires.
  fix_disk_path(server, tool, arguments);
  if (injection_disabled() || !arguments.is_object() || !schema.is_object()) return {};
  auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) return {};

  // Taken once, so all paths filled by one call carry the same stamp.
  const std::string stamp = utc_stamp(now);
  const std::string server_part = name_part(server);
  const std::string tool_part = name_part(tool);

  for (std::string_view name : kPathArguments) {
    auto property = properties->find(name);
    if (property == properties->end() || !takes_text(*property)) continue;
    if (!is_blank(arguments, name)) continue;

    fs::path target;
    if (name == "outputDirPath") {
      target = project_root / ".orv/outputs" / server_part / (tool_part + "__" + stamp);
      if (auto made = create_folder(target); !made) return made;
    } else {
      const FileKind kind = file_kind(arguments, tool, name);
      const fs::path folder = project_root / kind.folder;
      if (auto made = create_folder(folder); !made) return made;
      target = folder / fmt::format("{}__{}__{}.{}", server_part, tool_part, stamp, kind.extension);
    }
    // Set after the folder exists, so a failure leaves this argument as it was.
    arguments[std::string(name)] = util::path_text(target);
  }
  return {};
}

Status inject_output_paths(std::string_view server, std::string_view tool,
                           nlohmann::json& arguments, const nlohmann::json& schema,
                           const std::filesystem::path& project_root) {
  return inject_output_paths(server, tool, arguments, schema, project_root,
                             std::chrono::system_clock::now());
}

}  // namespace orv::output_paths
