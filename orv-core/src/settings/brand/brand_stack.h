// The brand-mode switch, which gates principal-scoped reads. Thread-safe as
// long as nobody changes the environment concurrently.
#pragma once

namespace orv::brand {

// True when this process runs in brand mode: `ORV_STACK`, trimmed of Unicode
// white space, is exactly "brand". Read at every call; unset or not UTF-8
// gives false.
bool is_brand_stack();

}  // namespace orv::brand
