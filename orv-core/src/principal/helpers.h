// Small helpers that many modules share: the brand-mode switch (which gates
// principal-scoped reads), the touch of a file whose content already
// matches, and the message-only re-wrap of an error. Thread-safe as long as
// nobody changes the environment concurrently.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace orv::brand {

// True when this process runs in brand mode: `ORV_STACK`, trimmed of Unicode
// white space, is exactly "brand". Read at every call; unset or not UTF-8
// gives false.
bool is_brand_stack();

}  // namespace orv::brand

namespace orv::fs_util {

// Sets the last-modified time of an existing file to now. Never creates,
// truncates or reports anything: a missing or unwritable file stays as it is.
void touch(const std::filesystem::path& path);

}  // namespace orv::fs_util

namespace orv::cli {

// A new error holding only `error`'s outermost message, without its causes.
Error rewrap_message(Error error);

}  // namespace orv::cli
