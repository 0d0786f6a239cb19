// Where a local socket of the project really lives.
//
// A Unix socket address holds at most 107 bytes of path. A socket path that
// fits is used as it is. A longer one (a deeply nested project) is served at
// a short path derived from it, in the user's runtime folder: XDG_RUNTIME_DIR
// when it is an absolute folder of this user, else a private folder
// "orv-<uid>" (mode 0700, checked to be this user's and not a link) in the
// system's temporary folder. Server and clients derive the same path, so
// both sides agree without asking each other. Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace orv::channel {

// Longest socket path (in bytes) that fits a Unix socket address.
inline constexpr std::size_t kMaxSocketPathBytes = 107;

// The path to bind or connect for `socket_path`: itself when it fits, else
// the derived short path. With `create` the private temporary folder is made
// when missing (the server's side); without it a missing folder is no error
// (the connect then fails as for any absent socket). The error is a text
// naming the folder and what is wrong with it.
std::expected<std::filesystem::path, std::string> socket_endpoint(const std::filesystem::path& socket_path,
                                              bool create = false);

}  // namespace orv::channel
