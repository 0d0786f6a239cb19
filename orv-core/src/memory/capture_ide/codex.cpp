// The Codex step of the capture pass.
#include "memory/capture_ide/codex.h"

namespace orv::memory::capture_ide {

std::string codex_session_id(const std::filesystem::path& file) { return file.stem().string(); }
std::optional<CapturedTurn> codex_line_turn(std::string_view) { return std::nullopt; }
Status capture_codex(const CapturePaths&, std::uint64_t, CaptureStats&) { return {}; }

}  // namespace orv::memory::capture_ide
