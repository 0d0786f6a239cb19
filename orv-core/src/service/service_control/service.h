// The local stack of one project as a whole: `service start` brings up the
// daemon, the worker, the gateway and the two auxiliary web surfaces;
// `service stop` takes them down; `service status` reports them;
// `service install` and `uninstall` add and remove their start at login;
// `--stack` runs one composition of `stacks.toml`. Each call writes its
// own lines and returns the command's outcome; `project_root` is the run's
// project folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace orv::service {

Status start(const std::filesystem::path& project_root, bool no_browser);
Status stop(const std::filesystem::path& project_root);
Status start_aux(const std::filesystem::path& project_root);
Status stop_aux(const std::filesystem::path& project_root);
Status status(const std::filesystem::path& project_root);
Status install(const std::filesystem::path& project_root);
Status uninstall(const std::filesystem::path& project_root);
Status start_stack(const std::filesystem::path& project_root, std::string_view name, bool no_browser);
Status stop_stack(const std::filesystem::path& project_root, std::string_view name);

}  // namespace orv::service
