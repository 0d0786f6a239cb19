// The Hermes and OpenClaw steps of the capture pass.
#include "memory/capture_ide/session_dbs.h"

namespace orv::memory::capture_ide {

Status capture_hermes(const CapturePaths&, std::uint64_t, CaptureStats&) { return {}; }
Status capture_openclaw(const CapturePaths&, std::uint64_t, CaptureStats&) { return {}; }

}  // namespace orv::memory::capture_ide
