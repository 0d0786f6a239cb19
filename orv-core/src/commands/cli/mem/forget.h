// `mem forget --host`: hides every memory stamped from one web site (the
// host or any subdomain of it) softly, or with undo brings it back, and
// counts the library documents saved from there without touching them.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::cli::mem {

struct ForgetRequest {
  std::string host;
  bool dry_run = false;
  bool undo = false;
  bool json = false;
};

// The host as the chunks store it: trimmed, lower-cased, every leading
// "www." removed; none when that leaves nothing or holds "/" or white space.
std::optional<std::string> bare_host(std::string_view host);

// Refuses a host that is not bare with "--host must be a bare host like
// example.com" before it opens (creating) memory.db at `memory_db`; then
// hides (or restores) the host's chunks unless `dry_run` and prints the
// counts on `out`, as a line or as one compact JSON object.
Status forget_host(const std::filesystem::path& memory_db, const ForgetRequest& request,
                   std::ostream& out);

}  // namespace orv::cli::mem
