// The heartbeat's pre-flight: one markdown block of live facts (today's
// log, recent chat, the profile and durable memory, the attention report,
// plans, the last briefing and its feedback, open tasks, the person's check
// scripts, and the system's own state), gathered afresh for every heartbeat
// from files, the core, memory and gateway databases and a few child
// processes, each held to 10 s. Every source is optional; nothing here
// fails or writes. Blocking; call it where blocking is fine.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace orv::db {
class Database;
}

namespace orv::scheduler {

// The whole block: "## Pre-Flight Data (live queries — not cached)", a
// blank line, then the context sections and the status sections, a blank
// line between any two. `exe` is the running program (the attention
// report's feeds run it as `call`).
std::string heartbeat_preflight(db::Database& core, const std::filesystem::path& root,
                                const std::filesystem::path& exe);

// True for a brand-new person: no non-blank daily log today, and either no
// memory.db or one that reads (memory_chunks can be counted) and holds no
// identity profile. A memory.db that cannot be read gives false.
bool is_onboarding(const std::filesystem::path& root);

// ORV_HEARTBEAT_MEMORY_CHARS: decimal digits with an optional leading "+",
// clamped to 500..12000; anything else gives 3000.
std::size_t heartbeat_memory_chars();

// The role of one `orv-core` command line: the word after the first word
// of at least 8 bytes that ends with "orv-core"; "unknown" without one.
std::string process_role(std::string_view command_line);

// The sections that read only files under `root` (pieces of the block,
// empty when the source gives nothing): today's log, the plans, the last
// heartbeat's fingerprint, the briefing feedback, and the person's check
// scripts (run only when ORV_HEARTBEAT_SCRIPTS_ENABLED is "1").
std::string daily_log_section(const std::filesystem::path& root);
std::string active_plans_section(const std::filesystem::path& root);
std::string fingerprint_section(const std::filesystem::path& root);
std::string feedback_section(const std::filesystem::path& root);
std::string custom_checks_section(const std::filesystem::path& root);

}  // namespace orv::scheduler
