// The Hermes and OpenClaw steps of the capture pass: both assistants keep
// their sessions in SQLite databases, read here read-only, rows added since
// the previous pass grouped by session, one gateway conversation per session.
//
// Beside each database's watermark (its highest row id handled) every session
// keeps the last row id written for it, so that rows read again after a pass
// that failed part-way, or that lie above the running Hermes session's rows,
// are never written twice. Synchronous.
#pragma once

#include <cstdint>

#include "capture_ide/codex.h"
#include "capture_ide/store.h"
#include "capture_ide/writes.h"
#include "util/error.h"

namespace orv::capture_ide {

// ~/.hermes/state.db. The running session (`HERMES_SESSION_ID`) is left for a
// later pass without it: the database's watermark stays below its first row.
// Ends the pass on an open, statement, insert or watermark failure.
Status capture_hermes(CaptureWrites& writes, std::uint64_t max_turns, CaptureStats& stats);

// ~/.openclaw/agents/*/agent/openclaw-agent.sqlite, each its own store. A
// database that cannot be opened, or has no usable `transcript_events`, gets
// one line on standard error and the next database is taken. Ends the pass on
// an insert or watermark failure.
Status capture_openclaw(CaptureWrites& writes, std::uint64_t max_turns, CaptureStats& stats);

}  // namespace orv::capture_ide
