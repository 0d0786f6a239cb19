// Base64 in RFC 4648's standard alphabet ("A-Za-z0-9+/") with "=" padding:
// the encoder, and a strict decoder that takes only the canonical spelling.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv::util {

// The padded base64 of `bytes` (4 characters per started group of 3).
std::string base64_encode(std::string_view bytes);
std::string base64_encode(const void* data, std::size_t size);

// The bytes of `text`, or nothing unless `text` is the canonical encoding:
// whole groups of four, "=" only at the very end and only as the length
// needs it, unused bits zero. So every byte string has exactly one spelling.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace orv::util
