// The community skills catalogue: where its index lives (ORV_SKILLS_CATALOG_URL
// or the built-in address), the cache-busting form it is fetched with, an
// entry's lookup, the raw-file base of a repository on the code host
// (ORV_SKILLS_GITHUB_URL, ORV_SKILLS_RAW_URL), and `skill list --catalog`.
// Safe on any thread; the listing blocks on the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "skill_commands/text_sink.h"
#include "util/error.h"

namespace orv::skill_commands {

// The built-in index address: an https raw file ending in "skills/index.json".
std::string default_catalog_url();

// ORV_SKILLS_CATALOG_URL when set to valid UTF-8 (unchanged, even empty),
// else default_catalog_url().
std::string catalog_url();

// `url` + "?_=" + seconds, or "&_=" + seconds when `url` holds a "?".
std::string cache_busted(std::string_view url, std::int64_t unix_seconds);
// The same with the current time (0 before 1970).
std::string cache_busted(std::string_view url);

// The code host's web address of repositories: ORV_SKILLS_GITHUB_URL when set
// to valid UTF-8, else "https://github.com" (no trailing "/").
std::string github_web_url();
// Its raw-content address: ORV_SKILLS_RAW_URL when set to valid UTF-8, else
// "https://raw.githubusercontent.com" (no trailing "/").
std::string github_raw_url();

// From a repository address and a ref to the address under which the
// repository's files are fetched one by one: every trailing ".git", then
// every trailing "/" stripped; the rest must begin with the web address and
// "/" and hold something after it; the answer is the raw-content address,
// "/", that rest, "/" and the ref. Else "only {host} source URLs supported;
// got '{repo_url}'" with the web address's host.
Result<std::string> github_raw_base(std::string_view repo_url, std::string_view ref);

// The first element of `entries` (an array; anything else holds none) that
// is an object whose "id" is a string equal to `id`, byte for byte (a copy);
// nothing when none is. Include util/json_instances.h to use it.
std::optional<nlohmann::json> find_index_entry(const nlohmann::json& entries, std::string_view id);

// The member `key` of `object` when it is a JSON string (a copy); nothing
// when it is not, or `object` is no object. Include util/json_instances.h to
// use it.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key);

// `skill list --catalog`: fetches the index (cache-busted), keeps the entries
// whose id, skill_name, summary and tags hold `filter` and whose tags include
// `tag` (both lower-cased), marks those whose skill_name is the front-matter
// name of a local skill " ✓ installed", and ends with "{n} of {m} catalog
// entries shown." and, with either option given, "(filters applied)".
// Errors: "could not fetch catalog index: {}", "catalog index is not valid
// JSON: {}", "catalog index missing 'entries' array", the finder's and the
// sink's errors.
Status list_catalog(std::optional<std::string_view> filter, std::optional<std::string_view> tag,
                    const TextSink& out);

}  // namespace orv::skill_commands
