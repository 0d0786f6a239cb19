// The npm package of a server's own folder; see npm_folder.h.
#include "server_install/npm_folder.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "util/atomic_write.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::server_install {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The manifest at `path` as an object; nothing when it cannot be read as one.
std::optional<json> read_manifest(const fs::path& path) {
  // A missing file, text that is not JSON and a top level that is not an object all end as
  // nothing, so callers cannot tell them apart: manifest_dependencies answers an empty map,
  // installed_program an error.
  auto text = util::read_file(path);
  if (!text) return std::nullopt;
  auto value = util::parse_json(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

// Cuts after the last slash, so "@acme/weather" gives "weather" and a name without a slash stays
// whole.
std::string unscoped(std::string_view package) {
  auto slash = package.rfind('/');
  return std::string(slash == std::string_view::npos ? package : package.substr(slash + 1));
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> tails) {
  for (auto tail : tails)
    if (text.ends_with(tail)) return true;
  return false;
}

}  // namespace

Status ensure_own_manifest(const fs::path& folder) {
  // An existing package.json counts as success and keeps its content, so this can run before every
  // install into the same folder.
  auto made = util::create_file_atomically(folder / "package.json", "{\"private\":true}\n");
  if (!made) return fail(made.error());
  return {};
}

std::map<std::string, std::string> manifest_dependencies(const fs::path& folder) {
  std::map<std::string, std::string> out;
  auto manifest = read_manifest(folder / "package.json");
  if (!manifest) return out;
  auto deps = manifest->find("dependencies");
  if (deps == manifest->end() || !deps->is_object()) return out;
  // A value that is not a string is kept as its JSON text, so its name is still listed and a
  // change in it still shows when installed_package compares the two maps.
  for (auto it = deps->begin(); it != deps->end(); ++it)
    out[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
  return out;
}

std::string registry_package_name(std::string_view package_arg) {
  // The colon test covers URLs, "git+https:" and "file:" addresses, and also npm aliases such as
  // "alias@npm:weather", whose text before the "@" is not a registry package.
  if (package_arg.empty() || package_arg.find(':') != std::string_view::npos || package_arg.starts_with('.') ||
      package_arg.starts_with('/') || package_arg.starts_with('~') ||
      ends_with_any(package_arg, {".tgz", ".tar.gz", ".tar"}))
    return {};
  const bool scoped = package_arg.starts_with('@');
  const auto slash = package_arg.find('/');
  // "owner/repo" without a scope is a GitHub shorthand; a scope needs its name.
  if (scoped
          ? slash == std::string_view::npos || package_arg.find('/', slash + 1) != std::string_view::npos
          : slash != std::string_view::npos)
    return {};
  // In a scoped name the search starts at 1, past the "@" of the scope: "@acme/weather@^1.2" finds
  // the "@" at 13 and gives "@acme/weather". Without a version the result is npos, and substr then
  // keeps the whole argument.
  const auto at = package_arg.find('@', scoped ? 1 : 0);
  return std::string(package_arg.substr(0, at));
}

Result<std::string> installed_package(const fs::path& folder, std::string_view package_arg,
                                      const std::map<std::string, std::string>& before) {
  const auto after = manifest_dependencies(folder);
  // A registry argument names its package; npm set not to save leaves it out of
  // the manifest but still in node_modules.
  const std::string named = registry_package_name(package_arg);
  // With an error code, exists answers false instead of throwing, so an unreadable folder only
  // moves the search on to the manifest comparison.
  std::error_code ec;
  if (!named.empty() &&
      (after.contains(named) ||
       fs::exists(folder / "node_modules" / fs::path(named) / "package.json", ec)))
    return named;
  // Only added names and altered values count; a dependency that the run removed is not looked at.
  // With {old} before and {old, tiny} after, this holds just "tiny".
  std::vector<std::string> changed;
  for (const auto& [name, value] : after) {
    auto was = before.find(name);
    if (was == before.end() || was->second != value) changed.push_back(name);
  }
  // The sole dependency matters when nothing changed, as when the same tarball is installed again.
  // Two or more changes cannot reach that answer, since the manifest then lists at least two
  // names.
  if (changed.size() == 1) return changed.front();
  if (after.size() == 1) return after.begin()->first;
  return fail(fmt::format("Could not tell which package `npm install {}` installed in {}", package_arg,
                          util::path_text(folder)));
}

Result<LaunchCommand> installed_program(const fs::path& folder, std::string_view package) {
  const fs::path manifest_path =
      folder / "node_modules" / fs::path(std::string(package)) / "package.json";
  auto manifest = read_manifest(manifest_path);
  if (!manifest)
    return fail(
        fmt::format("npm reported success, but {} cannot be read", util::path_text(manifest_path)));
  const std::string own = unscoped(package);
  std::string program;
  auto bin = manifest->find("bin");
  // A text "bin" holds the script's path, not a program name; npm links such a script under the
  // package name without its scope.
  if (bin != manifest->end() && bin->is_string()) {
    program = own;
  } else if (bin != manifest->end() && bin->is_object() && !bin->empty()) {
    // A single program is taken whatever its name; the package name decides only between several.
    if (bin->size() == 1)
      program = bin->begin().key();
    else if (bin->contains(own))
      program = own;
    else
      return fail(fmt::format(
          "npm package '{}' declares several programs and none named '{}', so which one starts "
          "the server is unclear",
          package, own));
  } else {
    return fail(fmt::format("npm package '{}' declares no program to start (no \"bin\")", package));
  }
  const fs::path link = folder / "node_modules" / ".bin" / program;
  std::error_code ec;
  // exists follows symbolic links, so a link whose target is gone is refused just like a missing
  // one.
  if (!fs::exists(link, ec))
    return fail(fmt::format("npm package '{}' declares the program '{}', but npm did not link {}",
                            package, program, util::path_text(link)));
  return LaunchCommand{util::path_text(link), {}};
}

}  // namespace orv::server_install
