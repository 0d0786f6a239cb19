// JSON failure exit and folder probes.
#include "cli/command_routines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "util/errctx.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli {

void json_error(const Error& error) {
  // Built by hand so the order is fixed whatever the JSON type sorts by.
  const std::string line =
      "{\"error\":" +
      nlohmann::json(error.chain()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
      ",\"ok\":false}\n";
  // Written directly, not through print_line: a closed pipe there would end
  // the process with 0 and report a failure as success.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::exit(1);
}

std::string memory_db_path_text(const std::filesystem::path& folder) {
  return util::path_text(folder / "memory.db");
}

Status probe_folder_writable(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(Error(ec.message()).context("create " + util::path_text(folder)));
  const auto probe = folder / (".write-probe-" + std::to_string(::getpid()));
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (out) out << "ok";
    if (out) out.close();
    if (!out) {
      const int err = errno;
      // A partial file from a failed write is not something to leave behind.
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(probe, ec))) {
        std::filesystem::remove(probe, ec);
      }
      return fail(Error(std::generic_category().message(err ? err : EIO))
                      .context(errctx::writing(probe)));
    }
  }
  if (!std::filesystem::remove(probe, ec) || ec) {
    return fail(Error(ec ? ec.message() : "file vanished").context("remove " + util::path_text(probe)));
  }
  return {};
}

}  // namespace orv::cli
