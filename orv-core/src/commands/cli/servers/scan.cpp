// The `scan` verb and its report.
#include "cli/servers/scan.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "channel/utf8.h"
#include "project/output.h"
#include "server_discovery/http_fetch.h"
#include "server_discovery/registry_search.h"
#include "server_install/git_install.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::servers {
namespace {

namespace fs = std::filesystem;
using project::print_line;

constexpr std::array<std::string_view, 11> kServerFiles = {
    "mcp_server.py", "server.py", "main.py",  "app.py",        "__main__.py",  "index.js",
    "server.js",     "mcp-server.js", "index.ts", "server.ts", "mcp-server.ts",
};

struct PackageFile {
  std::string_view file;
  std::string_view label;
  std::string_view hint;  // empty: none
};
constexpr std::array<PackageFile, 6> kPackageFiles = {{
    {"package.json", "npm/node", "Try: npm install && npx . or node index.js"},
    {"pyproject.toml", "python/poetry", "Try: poetry install && poetry run python -m <module>"},
    {"requirements.txt", "python/pip", "Try: pip install -r requirements.txt && python server.py"},
    {"Cargo.toml", "rust/cargo", ""},
    {"go.mod", "go", ""},
    {"composer.json", "php/composer", ""},
}};

constexpr std::array<std::string_view, 3> kReadmes = {"README.md", "README.rst", "README.txt"};

constexpr std::array<std::string_view, 8> kHeadings = {
    "## installation", "# installation", "## install",         "# install",
    "## setup",        "# setup",        "## getting started", "# getting started",
};
constexpr std::array<std::string_view, 5> kCommandMarkers = {
    "npm install", "pip install", "poetry install", "cargo build", "python -m",
};

std::string rule() {
  std::string line;
  for (int i = 0; i < 67; ++i) line += "\u2550";
  return line;
}

std::string text_or_unknown(const nlohmann::json& element) {
  return element.is_string() ? element.get<std::string>() : std::string("unknown");
}

// The text split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
    if (start == text.size()) break;
  }
  return lines;
}

// The byte length of the UTF-8 sequence that starts with `lead` (1 for an
// ill-formed byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// A private folder under the system's temporary folder (mkdtemp: 0700).
Result<fs::path> make_private_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return fail(fmt::format("No temporary folder: {}", ec.message()));
  std::string pattern = util::path_text(base / "orv-scan-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail(fmt::format("Cannot create a temporary folder under {}", util::path_text(base)));
  return fs::path(pattern);
}

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

Result<nlohmann::json> inspect(const fs::path& folder, bool detailed) {
  nlohmann::json report = nlohmann::json::object();
  report["repository_path"] = util::path_text(folder);
  report["mcp_server_detected"] = false;
  report["server_files"] = nlohmann::json::array();
  report["package_managers"] = nlohmann::json::array();
  report["documentation"] = nlohmann::json::object();
  report["installation_hints"] = nlohmann::json::array();
  std::error_code ec;
  for (std::string_view file : kServerFiles) {
    if (!fs::exists(fs::symlink_status(folder / file, ec))) continue;
    report["mcp_server_detected"] = true;
    report["server_files"].push_back(file);
  }
  for (const PackageFile& p : kPackageFiles) {
    if (!fs::exists(fs::symlink_status(folder / p.file, ec))) continue;
    report["package_managers"].push_back(p.label);
    if (!p.hint.empty()) report["installation_hints"].push_back(p.hint);
  }
  if (detailed) {
    for (std::string_view name : kReadmes) {
      const fs::path path = folder / name;
      // Only a regular file of the clone is read, never what a link names.
      if (!is_regular(path)) continue;
      std::ifstream in(path, std::ios::binary);
      if (!in) continue;
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.bad()) continue;
      std::string section = extract_install_hints(text);
      if (section.empty()) continue;
      report["documentation"][std::string(name)] = {
          {"installation_section", channel::utf8_lossy(section)},
          {"full_length", text.size()},
      };
    }
  }
  return report;
}

}  // namespace

std::string parse_github_url(std::string_view url, std::string_view github_host) {
  const std::string marker = std::string(github_host) + "/";
  const std::size_t at = url.find(marker);
  if (at == std::string_view::npos) return "unknown-repo";
  std::string_view rest = url.substr(at + marker.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return "unknown-repo";
  std::string_view repo = rest.substr(slash + 1);
  repo = repo.substr(0, repo.find('/'));
  if (repo.size() >= 4 && repo.ends_with(".git")) repo.remove_suffix(4);
  return std::string(repo);
}

std::string extract_install_hints(std::string_view readme) {
  // Lower-cased scalar by scalar, so that a place in the copy maps back to
  // the README's own text even where lower-casing changes byte lengths.
  std::string lowered;
  std::vector<std::size_t> origin;  // byte of `lowered` -> byte of `readme`
  for (std::size_t i = 0; i < readme.size();) {
    const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(readme[i])),
                                   readme.size() - i);
    const std::string low = util::to_lower(readme.substr(i, n));
    for (std::size_t k = 0; k < low.size(); ++k) origin.push_back(i);
    lowered += low;
    i += n;
  }
  for (std::string_view heading : kHeadings) {
    const std::size_t at = lowered.find(heading);
    if (at == std::string::npos) continue;
    return channel::first_scalars(readme.substr(origin[at]), 500);
  }
  std::string kept;
  std::size_t taken = 0;
  for (std::string_view line : split_lines(readme)) {
    const std::string low = util::to_lower(line);
    bool marked = false;
    for (std::string_view marker : kCommandMarkers) marked = marked || low.find(marker) != std::string::npos;
    if (!marked) continue;
    if (taken > 0) kept += "\n";
    kept += line;
    if (++taken == 5) break;
  }
  return kept;
}

void print_scan_report(const nlohmann::json& report, bool detailed) {
  auto member = [&](std::string_view key) -> const nlohmann::json* {
    if (!report.is_object()) return nullptr;
    auto it = report.find(key);
    return it == report.end() ? nullptr : &*it;
  };
  auto array_member = [&](std::string_view key) -> const nlohmann::json* {
    const nlohmann::json* m = member(key);
    return m && m->is_array() ? m : nullptr;
  };
  const nlohmann::json* flag = member("mcp_server_detected");
  const bool detected = flag && flag->is_boolean() && flag->get<bool>();

  print_line("");
  print_line("\U0001F3AF Repository Analysis Results:");
  print_line(rule());
  if (detected) {
    print_line("\u2705 MCP Server files detected!");
    if (const nlohmann::json* files = array_member("server_files"))
      for (const nlohmann::json& f : *files) print_line(fmt::format("   \U0001F4C4 {}", text_or_unknown(f)));
  } else {
    print_line("\u274C No obvious MCP server files found");
    print_line("   \u2139\uFE0F  This might still be an MCP server with custom structure");
  }

  print_line("");
  print_line("\U0001F4E6 Package Managers:");
  if (const nlohmann::json* managers = array_member("package_managers")) {
    if (managers->empty()) print_line("   \u274C No recognized package managers found");
    for (const nlohmann::json& m : *managers) print_line(fmt::format("   \u2705 {}", text_or_unknown(m)));
  }

  print_line("");
  print_line("\U0001F4A1 Installation Hints:");
  const nlohmann::json* hints = array_member("installation_hints");
  if (hints) {
    if (hints->empty()) {
      print_line("   \u26A0\uFE0F  No automatic installation hints available");
      print_line("   \U0001F4D6 Check the repository's README for manual installation instructions");
    }
    for (const nlohmann::json& h : *hints) print_line(fmt::format("   \U0001F527 {}", text_or_unknown(h)));
  }

  const nlohmann::json* docs = member("documentation");
  if (detailed && docs && docs->is_object()) {
    print_line("");
    if (docs->empty()) {
      print_line("\U0001F4DA No detailed documentation analysis available");
    } else {
      print_line("\U0001F4DA Documentation Analysis:");
      // nlohmann's object keeps its members in ascending key order.
      for (const auto& [name, value] : docs->items()) {
        print_line(fmt::format("   \U0001F4C4 {}:", name));
        if (!value.is_object() || !value.contains("installation_section")) continue;
        print_line("   \U0001F4DD Installation instructions found:");
        const nlohmann::json& section = value["installation_section"];
        if (!section.is_string()) continue;
        const std::string text = section.get<std::string>();
        const auto lines = split_lines(text);
        for (std::size_t i = 0; i < lines.size() && i < 8; ++i) print_line(fmt::format("      {}", lines[i]));
        if (lines.size() > 8) print_line("      ... (truncated)");
      }
    }
  }

  print_line("");
  print_line("\U0001F3AF Recommendation:");
  if (detected) {
    if (hints && !hints->empty()) {
      const nlohmann::json* url = member("repository_url");
      print_line("   \u2705 This appears to be a valid MCP server");
      print_line("   \U0001F680 You can try installing it with:");
      print_line(fmt::format("      orv-core install {} --as-name <custom-name>",
                             url && url->is_string() ? url->get<std::string>() : "<repo-url>"));
    } else {
      print_line("   \u26A0\uFE0F  This appears to be an MCP server but may require manual setup");
      print_line("   \U0001F4D6 Check the README for specific installation instructions");
    }
  } else {
    print_line("   \u2753 This may not be a standard MCP server");
    print_line("   \U0001F50D Consider checking if it's a different type of tool or requires custom configuration");
  }
  print_line(rule());
}

Status scan_github_repo(std::string_view url, bool detailed, std::string_view format) {
  print_line(fmt::format("\U0001F50D Scanning GitHub repository: {}", url));
  const server_discovery::RegistrySources sources = server_discovery::RegistrySources::from_env();
  const std::string prefix = sources.github_url + "/";
  if (url.size() < prefix.size() || !url.starts_with(prefix))
    return fail(fmt::format("\u274C Invalid GitHub URL. Must start with {}", prefix));
  if (auto allowed = server_discovery::check_fetch_url(url); !allowed) return fail(allowed.error());

  const std::string name = parse_github_url(url, sources.github_host());
  print_line(fmt::format("\U0001F4E6 Repository: {}", name));
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
    return fail(fmt::format("Invalid repository name: {}", name));

  auto folder = make_private_folder();
  if (!folder) return fail(folder.error());
  print_line("\U0001F4E5 Cloning repository to temporary directory...");

  Status result = [&]() -> Status {
    auto cloned = server_install::clone_repository(
        url, server_install::CloneOptions{.shallow = true, .failure = "Failed to clone repository"}, *folder);
    if (!cloned) return fail(cloned.error());
    auto report = inspect(*folder, detailed);
    if (!report) return fail(report.error());
    if (format == "json") {
      try {
        project::print_line(report->dump(2));
      } catch (const nlohmann::json::exception& e) {
        return fail(fmt::format("Cannot write the report: {}", e.what()));
      }
    } else {
      print_scan_report(*report, detailed);
    }
    return {};
  }();

  // Only the folder made above is removed; a failure to remove it is ignored.
  std::error_code ec;
  fs::remove_all(*folder, ec);
  return result;
}

}  // namespace orv::cli::servers
