// `scan`: a look at a GitHub repository without installing it. The
// repository is cloned into a fresh private folder under the system's
// temporary folder, its well-known server and package files are reported
// (as text or JSON) and the folder is removed again, also after a failed
// clone. Nothing is written to the databases.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::cli::servers {

// The repository segment of "…<host>/<owner>/<repository>[.git][/…]", or
// "unknown-repo" when the host is not followed by two segments. The second
// segment may be empty.
std::string parse_github_url(std::string_view url, std::string_view github_host = "github.com");

// The installation section of a README: from the first installation-like
// heading (case ignored) onwards, at most 500 characters; else up to five
// lines naming an install command; else the empty text.
std::string extract_install_hints(std::string_view readme);

// The text report of a scan (standard output).
void print_scan_report(const nlohmann::json& report, bool detailed);

// The `scan` verb. Only addresses under ORV_GITHUB_URL are taken.
Status scan_github_repo(std::string_view url, bool detailed, std::string_view format);

}  // namespace orv::cli::servers
