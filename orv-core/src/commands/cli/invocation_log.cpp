// Writing this process's invocation line.
#include "cli/invocation_log.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "cli/json_argument_mask.h"
#include "project/paths.h"
#include "system_log/system_log.h"
#include "util/text.h"

namespace orv::cli {

Status append_invocation_log(const std::filesystem::path& root, std::span<const std::string> args) {
  auto log = system_log::open_system_log(root);
  if (!log) return fail(log.error());
  std::filesystem::path exe = project::resolve_self_executable();
  // Exactly the relative path ./orv-core is logged as "unknown"; any other path gives its file
  // name, so /opt/bin/orv-core is logged as orv-core.
  std::string name = exe == std::filesystem::path("./orv-core") && !exe.is_absolute()
                         ? std::string("unknown")
                         : util::path_text(exe.filename());
  std::vector<std::string> shown;
  shown.reserve(args.size());
  // Masked before the line is built, one argument at a time, so a JSON object split over several
  // arguments is not recognised as JSON.
  for (const std::string& arg : args) shown.push_back(mask_json_secrets(arg));
  std::string line =
      system_log::invocation_line(system_log::timestamp(), static_cast<long>(::getpid()), name, shown);
  std::fwrite(line.data(), 1, line.size(), log->get());
  return {};
}

}  // namespace orv::cli
