#include "skill_commands/catalog.h"

#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "net/curl_url.h"
#include "skill_commands/fetch.h"
#include "skill_commands/folder_helpers.h"
#include "skill_commands/frontmatter.h"
#include "skills_executor/executor.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::skill_commands {
namespace {

using nlohmann::json;

constexpr std::string_view kDefaultCatalogUrl =
    "https://raw.githubusercontent.com/orv-skills/catalog/main/skills/index.json";
constexpr std::string_view kDefaultWebUrl = "https://github.com";
constexpr std::string_view kDefaultRawUrl = "https://raw.githubusercontent.com";

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::string setting_or(std::string_view name, std::string_view fallback) {
  auto value = env::get(name);
  return std::string(without_trailing_slashes(value ? *value : fallback));
}

// The host named by an address, the address itself when it does not parse.
std::string host_of(const std::string& url) {
  if (auto parsed = net::parse_curl_url(url); parsed)
    if (auto host = net::url_part(parsed->get(), CURLUPART_HOST); host && !host->empty()) return *host;
  return url;
}

std::string string_or(const json& object, const char* key, std::string_view fallback) {
  return string_member(object, key).value_or(std::string(fallback));
}

std::vector<std::string> string_elements(const json& object, const char* key) {
  std::vector<std::string> out;
  if (!object.is_object()) return out;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& element : *it)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The front-matter names of the local skills; empty when the skills folder
// is no folder. Files whose front matter does not read are passed over.
Result<std::unordered_set<std::string>> installed_names() {
  std::unordered_set<std::string> names;
  const auto root = skills_executor::skills_dir();
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return names;
  auto files = find_skill_md_files(root);
  if (!files) return fail(files.error());
  for (const auto& file : *files) {
    auto front = load_frontmatter(file);
    if (!front) continue;
    if (auto name = front->text("name")) names.insert(std::move(*name));
  }
  return names;
}

}  // namespace

std::string default_catalog_url() { return std::string(kDefaultCatalogUrl); }

std::string catalog_url() {
  if (auto value = env::get("ORV_SKILLS_CATALOG_URL")) return *value;
  return default_catalog_url();
}

std::string cache_busted(std::string_view url, std::int64_t unix_seconds) {
  const bool has_query = url.find('?') != std::string_view::npos;
  return fmt::format("{}{}{}", url, has_query ? "&_=" : "?_=", unix_seconds < 0 ? 0 : unix_seconds);
}

std::string cache_busted(std::string_view url) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return cache_busted(url, static_cast<std::int64_t>(now));
}

std::string github_web_url() { return setting_or("ORV_SKILLS_GITHUB_URL", kDefaultWebUrl); }

std::string github_raw_url() { return setting_or("ORV_SKILLS_RAW_URL", kDefaultRawUrl); }

Result<std::string> github_raw_base(std::string_view repo_url, std::string_view ref) {
  std::string_view stripped = repo_url;
  while (stripped.ends_with(".git")) stripped.remove_suffix(4);
  stripped = without_trailing_slashes(stripped);
  const std::string web = github_web_url();
  const std::string prefix = web + "/";
  if (!stripped.starts_with(prefix) || stripped.size() == prefix.size())
    return fail(fmt::format("only {} source URLs supported; got '{}'", host_of(web), repo_url));
  return fmt::format("{}/{}/{}", github_raw_url(), stripped.substr(prefix.size()), ref);
}

std::optional<std::string> string_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<json> find_index_entry(const json& entries, std::string_view id) {
  if (!entries.is_array()) return std::nullopt;
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    const auto it = entry.find("id");
    if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == id) return entry;
  }
  return std::nullopt;
}

Status list_catalog(std::optional<std::string_view> filter, std::optional<std::string_view> tag,
                    const TextSink& out) {
  const std::string address = catalog_url();
  const std::string fetched = cache_busted(address);
  if (auto s = write_line(out, fmt::format("Fetching {}...", address)); !s) return s;
  auto body = fetch_text(fetched);
  if (!body) return fail(fmt::format("could not fetch catalog index: {}", body.error().message()));
  auto index = util::parse_json(*body);
  if (!index) return fail(fmt::format("catalog index is not valid JSON: {}", index.error().message()));
  const json* entries = nullptr;
  if (index->is_object())
    if (const auto it = index->find("entries"); it != index->end() && it->is_array()) entries = &*it;
  if (!entries) return fail("catalog index missing 'entries' array");

  auto installed = installed_names();
  if (!installed) return fail(installed.error());
  const std::optional<std::string> wanted = filter ? std::optional(util::to_lower(*filter)) : std::nullopt;
  const std::optional<std::string> wanted_tag = tag ? std::optional(util::to_lower(*tag)) : std::nullopt;

  std::size_t total = 0;
  std::size_t shown = 0;
  for (const auto& entry : *entries) {
    ++total;
    const std::string id = string_or(entry, "id", "?");
    const std::string skill_name = string_or(entry, "skill_name", "?");
    const std::string version = string_or(entry, "version", "?");
    const std::string summary = string_or(entry, "summary", "");
    const std::string tier = string_or(entry, "tier", "?");
    const std::vector<std::string> tags = string_elements(entry, "tags");
    if (wanted) {
      const std::string haystack = util::to_lower(id) + " " + util::to_lower(skill_name) + " " +
                                   util::to_lower(summary) + " " + util::to_lower(joined(tags, " "));
      if (haystack.find(*wanted) == std::string::npos) continue;
    }
    if (wanted_tag) {
      bool tagged = false;
      for (const auto& t : tags) tagged = tagged || util::to_lower(t) == *wanted_tag;
      if (!tagged) continue;
    }
    const bool is_installed = !installed->empty() && installed->contains(skill_name);
    if (auto s = write_line(out, fmt::format("{} ({}, v{}){}", id, tier, version, is_installed ? " ✓ installed" : ""));
        !s)
      return s;
    if (auto s = write_line(out, fmt::format("  {}", summary)); !s) return s;
    if (!tags.empty())
      if (auto s = write_line(out, fmt::format("  tags: {}", joined(tags, ", "))); !s) return s;
    ++shown;
  }
  if (auto s = write_line(out, ""); !s) return s;
  if (auto s = write_line(out, fmt::format("{} of {} catalog entries shown.", shown, total)); !s) return s;
  if (filter || tag)
    if (auto s = write_line(out, "(filters applied)"); !s) return s;
  return {};
}

}  // namespace orv::skill_commands
