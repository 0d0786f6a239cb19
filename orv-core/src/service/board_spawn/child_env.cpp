// The environments of the board's children (see child_env.h).
#include "board_spawn/child_env.h"

#include <algorithm>
#include <array>

#include "util/env.h"
#include "util/secret_names.h"
#include "util/text.h"

// The POSIX environment array of "NAME=value" strings, ended by a null pointer. POSIX leaves its
// declaration to the program.
extern char** environ;

namespace orv::board::spawn {

namespace {

// Compared exactly and case-sensitively. The LC_ and CLAUDE_ families are matched by prefix in
// worker_env_allowed.
constexpr std::array<std::string_view, 9> kWorkerNames = {"PATH", "HOME", "USER",   "LOGNAME", "SHELL",
                                                          "LANG", "TZ",   "TMPDIR", "TERM"};
// Must stay in lower case, since is_proxy_name lowers only the name it is given.
constexpr std::array<std::string_view, 5> kProxyNames = {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy",
                                                         "no_proxy"};

// Lowers ASCII letters by hand, so the result does not depend on the locale. HTTP_PROXY,
// http_proxy and mixed spellings all match.
bool is_proxy_name(std::string_view name) {
  for (auto proxy : kProxyNames) {
    if (name.size() != proxy.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
      same = c == proxy[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

bool is_orv_secret(std::string_view name) {
  for (auto withheld : util::withheld_child_variables()) {
    if (name == withheld) return true;
  }
  if (name == "ORV_BOARD_WRITE_TOKEN") return true;
  // The word test applies to ORV_ names only; any other name counts as a secret just when the
  // withheld list has it.
  return name.starts_with("ORV_") && util::is_secret_name(name);
}

std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> all;
  // The array pointer itself can be null, for example after clearenv, so it is tested before each
  // read.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // Entries without "=" or with an empty name are skipped. The split is at the first "=", so
    // "A=b=c" gives A the value "b=c".
    if (eq == std::string_view::npos || eq == 0) continue;
    all.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return all;
}

std::vector<process::EnvChange> child_env_changes() {
  std::vector<process::EnvChange> changes;
  for (const auto& [name, value] : current_environment()) {
    // A change without a value means removal; variables that are not secrets need no entry.
    if (is_orv_secret(name)) changes.push_back({name, std::nullopt});
  }
  return changes;
}

bool worker_env_allowed(std::string_view name, const std::vector<std::string>& extra, bool use_api_key) {
  // Comes first so that listing a secret in `extra` cannot let it through. The API key is likewise
  // settled before `extra` is looked at, and only use_api_key decides it.
  if (is_orv_secret(name)) return false;
  if (name == "ANTHROPIC_API_KEY") return use_api_key;
  if (std::find(kWorkerNames.begin(), kWorkerNames.end(), name) != kWorkerNames.end()) return true;
  if (name.starts_with("LC_") || name.starts_with("CLAUDE_") || is_proxy_name(name)) return true;
  return std::find(extra.begin(), extra.end(), name) != extra.end();
}

std::vector<std::string> worker_env_extra_names() {
  std::vector<std::string> names;
  const std::string list = env::get("ORV_BOARD_WORKER_ENV").value_or("");
  // A view into `list`, which therefore has to outlive the loop.
  std::string_view rest = list;
  while (true) {
    auto comma = rest.find(',');
    // Without a comma the position is npos and substr takes all that is left. " A, ,B" gives A and
    // B; an unset variable runs the loop once and adds nothing.
    std::string_view name = util::trim(rest.substr(0, comma));
    if (!name.empty()) names.emplace_back(name);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return names;
}

std::vector<std::string> worker_environment(const std::map<std::string, std::string>& inherited,
                                            const std::vector<std::pair<std::string, std::string>>& board) {
  // Both settings come from this process's own environment, even when `inherited` is a different
  // map.
  const auto extra = worker_env_extra_names();
  const bool use_api_key = env::truthy("ORV_BOARD_USE_API_KEY", false);
  std::map<std::string, std::string> chosen;
  for (const auto& [name, value] : inherited) {
    if (worker_env_allowed(name, extra, use_api_key)) chosen[name] = value;
  }
  // Applied after the filter, so board values replace inherited ones and are not checked against
  // the allow list.
  for (const auto& [name, value] : board) chosen[name] = value;
  std::vector<std::string> entries;
  entries.reserve(chosen.size());
  // The map hands out its names in order, which is what sorts the entries.
  for (const auto& [name, value] : chosen) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace orv::board::spawn
