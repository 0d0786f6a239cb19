// A browser of the test's own: an `xdg-open` shell script in a folder put
// first on PATH, which the OAuth flow hands the authorisation URL to.
// Tests only.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace orv::testing {

// A browser that fetches the URL, follows the provider's redirect to the
// callback listener and leaves.
inline constexpr std::string_view kFetchingBrowser = "exec curl -sL --noproxy '*' -o /dev/null \"$1\"\n";

// Writes `folder`/xdg-open running `body` under /bin/sh and gives the PATH
// with `folder` before the process's own.
inline std::string browser_stub_path(const std::filesystem::path& folder, std::string_view body) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path script = folder / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\n" << body;
  ::chmod(script.c_str(), 0755);
  const char* path = std::getenv("PATH");
  return folder.string() + ":" + (path ? path : "/usr/bin:/bin");
}

}  // namespace orv::testing
