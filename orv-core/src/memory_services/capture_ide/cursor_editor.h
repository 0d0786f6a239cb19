// The Cursor editor step of the capture pass: new chat prompts and AI
// generations from the editor's state databases (`state.vscdb`, table
// `ItemTable`), read read-only, each database one gateway conversation
// (source "cursor", key its store id) that grows by one batch per pass.
//
// Prompts are taken by array position ("capture_ide:cursor:<id>:prompts_seen"
// counts the elements consumed), generations in time order
// ("capture_ide:cursor:<id>:gens_seen_ms" is the "unixMs" of the last one
// taken); both move over what a pass read, also when it gave no turn, and
// what the cap leaves unread stays for a later pass. Synchronous.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "capture_ide/store.h"
#include "capture_ide/writes.h"
#include "util/error.h"

namespace orv::capture_ide {

// The state databases under the editor folders (each a ".../Cursor/User"),
// folder by folder: "globalStorage/state.vscdb", then "state.vscdb" of each
// entry of "workspaceStorage" in listing order; only files that exist, each
// once, by its resolved path.
std::vector<std::filesystem::path> cursor_editor_databases(
    std::span<const std::filesystem::path> editor_folders);

// Captures every database of cursor_editor_databases, adding to `stats`: at
// most `max_turns` prompts per database and, with them, at most
// 2 × `max_turns` turns. A database that cannot be opened is counted as
// scanned and named in one "[capture-ide] cursor read <path> failed: …" line.
// What it writes goes to `writes`, committed there; ends with the error of
// a batch it filled (CaptureWrites::add).
Status capture_cursor_editor(CaptureWrites& writes,
                             std::span<const std::filesystem::path> editor_folders,
                             std::uint64_t max_turns, CaptureStats& stats);

}  // namespace orv::capture_ide
