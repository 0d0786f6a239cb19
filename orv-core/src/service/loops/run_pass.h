// One pass of the proactive loops: expiry of old findings, the capture-gap,
// staleness and extraction-health loops (each behind its kill switch, the
// capture-gap one also behind its hourly rate ceiling), then the due
// watches. Runs on the worker's blocking pool, one pass at a time, over the
// shared core database and two read-only snapshots (gateway.db, memory.db).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::db {
class Database;
}

namespace orv::loops {

struct LoopsPassReport {
  std::vector<std::string> skipped{};  // labels of what did not run, in order
  std::uint64_t expired = 0;           // findings expired
  std::uint64_t findings = 0;          // findings written (loops and due watches)
  std::uint64_t watches_fired = 0;     // due watches handled and marked fired
  friend bool operator==(const LoopsPassReport&, const LoopsPassReport&) = default;
};

// The worker's summary of a pass: its counts, skipped as a number.
struct PassCounts {
  std::uint64_t findings = 0;
  std::uint64_t expired = 0;
  std::uint64_t skipped = 0;
  friend bool operator==(const PassCounts&, const PassCounts&) = default;
};
PassCounts counts_of(const LoopsPassReport& report);

// True when the variable is exactly "0" or "off" in any letter case (no
// trimming); unset, not UTF-8 or anything else is false.
bool kill_switch(std::string_view variable);

// One pass. Never fails: database errors inside count as nothing.
LoopsPassReport tick(db::Database& core, db::Database& gateway, db::Database& memory,
                     const std::filesystem::path& project_root);

// Opens <root>/MCP-servers/orv-console/gateway.db and <root>/memory.db
// read-only (immutable) and hands both to `run`; false, without calling it,
// when either cannot be opened.
bool with_pass_files(const std::filesystem::path& project_root,
                     const std::function<void(db::Database& gateway, db::Database& memory)>& run);

// tick() over the files of with_pass_files; nothing when either cannot be
// opened.
std::optional<LoopsPassReport> pass_task(db::Database& core,
                                         const std::filesystem::path& project_root);

}  // namespace orv::loops
