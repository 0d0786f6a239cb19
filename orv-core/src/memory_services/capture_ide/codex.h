// The Codex step of the capture pass: the messages added to the JSON-lines
// session files under ~/.codex/sessions since the previous pass, one gateway
// conversation per Codex session. Synchronous; see store.h for the rules it
// shares with the other steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_ide/store.h"
#include "capture_ide/writes.h"
#include "util/error.h"

namespace orv::capture_ide {

// The session id of a Codex file: the trailing UUID of its stem when it has
// one, else the whole stem (empty when the stem is not valid UTF-8).
std::string codex_session_id(const std::filesystem::path& file);

// One Codex turn read from a line; nothing for lines that carry none.
std::optional<CapturedTurn> codex_line_turn(std::string_view line);

// Captures every Codex file, adding to `stats`. Lines are taken only when
// complete (ended by a line feed); the watermark "capture_ide:codex:<id>:bytes"
// moves over captured lines and over lines that carry no turn, never over
// turns left for a later pass (beyond `max_turns`, or no answer yet). Ends
// with the error of a batch it filled (CaptureWrites::add): what it writes
// goes to `writes`, committed there.
Status capture_codex(CaptureWrites& writes, std::uint64_t max_turns, CaptureStats& stats);

}  // namespace orv::capture_ide
