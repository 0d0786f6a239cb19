// `mem digest`: the weekly digest run from the command line, with its
// option checks and its report as text or compact JSON.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace orv::cli::mem {

// "pass --week — monthly summaries stay off until four weekly summaries
// have proved useful (plan F7)"
extern const std::string_view kDigestNeedsWeek;

// A `--date` value: exactly four digits, "-", two digits, "-", two digits,
// naming a real day. Anything else fails with "--date: use YYYY-MM-DD".
Result<std::chrono::sys_days> parse_digest_date(std::string_view text);

struct DigestRequest {
  bool week = false;
  std::optional<std::string_view> date;
  bool dry_run = false;
  bool force = false;
  bool json = false;
};

// Checks the options, then runs the digest for the project at `root` (its
// memory.db), with orv-core.db as a read-only snapshot for the work log
// when it opens, and prints the report: compact JSON with `json`, else its
// text line.
Status digest(const std::filesystem::path& root, const DigestRequest& request, std::ostream& out);

}  // namespace orv::cli::mem
