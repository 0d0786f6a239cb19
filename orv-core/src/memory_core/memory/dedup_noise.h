// Noise filters of the duplicate and conflict passes: texts that only the
// system's own tooling produced (run logs, test fixtures) and chunks of
// scanned documents. A pair with noise on either side is never queued as a
// value conflict.
#pragma once

#include <optional>
#include <string_view>

#include "db/sqlite_names.h"

namespace orv::memory::fact_groups {

// Holds "[RUN]", "## Run log", "mcp-monitor", "core_count", "get_cpu_info"
// or "get_memory_info" (case-sensitive). Pure.
bool is_run_log(std::string_view text);

// Holds "E2E fidelity probe", "BOARDTURNOK" or "abcdefghij", or "MARK" and
// three ASCII digits with at least one byte after them. Pure.
bool is_test_marker(std::string_view text);

// The chunk id begins "scan:", or its row's path does (LIKE, so any letter
// case). Every failure reads as false. The caller holds the lock.
bool is_scan_chunk(db::Connection& c, std::string_view chunk_id);

enum class NoiseKind { Ephemeral, Fixture, ScanDoc };

// "ephemeral", "fixture" or "scan_doc".
std::string_view noise_text(NoiseKind kind);

// The noise reason of the pair (a, b), first match wins: a run log in
// either text, else a test marker in either text, else a scan chunk (a
// first). The database is read only when neither text is noise.
std::optional<NoiseKind> pair_noise(db::Connection& c, std::string_view a_id, std::string_view a_text,
                                    std::string_view b_id, std::string_view b_text);

}  // namespace orv::memory::fact_groups
