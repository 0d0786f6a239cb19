// Encryption at rest of the secrets the core database keeps for remote
// servers (credential values, OAuth client secrets): AES-256-GCM under the
// install's data key in `.orv/credential.key`, with read-only support for the
// older values sealed under a key derived from the account token.
//
// Stored form: prefix ("enc:v2:" install key, "enc:v1:" legacy key), the
// 12-byte nonce in 16 characters of standard base64, "/", then base64 of the
// ciphertext followed by its 16-byte tag; no associated data. Anything else
// is a plaintext from before encryption and reads back as it is.
//
// Thread-safe. The install key is loaded (or created) once per process, on
// first need, from the project root the caller hands in (the folder of the
// core database), and that outcome holds until the process ends; encryption
// and decryption take no lock. Log lines go to standard error, prefixed
// "[credential_crypto]".
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "project/root.h"
#include "util/error.h"

namespace orv::credential_crypto {

using Key = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kInstallPrefix = "enc:v2:";
inline constexpr std::string_view kLegacyPrefix = "enc:v1:";

// Why a stored value cannot be read, shown to the person as it is.
inline constexpr std::string_view kInstallKeyReason =
    "encrypted with this install's credential key, which is missing or has changed "
    "(.orv/credential.key)";
inline constexpr std::string_view kLegacyKeyReason =
    "encrypted with the orv account token in use when it was saved; that token has since "
    "changed, so this credential must be re-entered";

// The outcomes of reading a stored value.
struct Plaintext {
  std::string value;  // the stored value itself (no recognised prefix)
  friend bool operator==(const Plaintext&, const Plaintext&) = default;
};
struct Decrypted {
  std::string plaintext;
  bool legacy = false;  // the value had the prefix "enc:v1:"
  friend bool operator==(const Decrypted&, const Decrypted&) = default;
};
struct Unreadable {
  std::string reason;  // kInstallKeyReason or kLegacyKeyReason
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};
using DecryptOutcome = std::variant<Plaintext, Decrypted, Unreadable>;

// The outcomes of moving a legacy value onto the install key.
struct Unchanged {
  friend bool operator==(const Unchanged&, const Unchanged&) = default;
};
struct Rewrapped {
  std::string value;  // the new "enc:v2:" stored value
  friend bool operator==(const Rewrapped&, const Rewrapped&) = default;
};
using RewrapOutcome = std::variant<Unchanged, Rewrapped, Unreadable>;

// The stored "enc:v2:" form of `plaintext` under the install key (of
// `root`, when no call has decided it yet), with a fresh nonce each call.
// Fails with "no credential key available" (after a warning line) when there
// is no install key or the cipher refuses; the caller then stores nothing.
Result<std::string> encrypt_credential(const project::Root& root, std::string_view plaintext);

// Reads a stored value. Never fails and never changes anything stored; an
// "enc:v2:" value may load (or create) the install key of `root`.
DecryptOutcome decrypt_credential(const project::Root& root, std::string_view stored);

// Reads a stored value as decrypt_credential does in a process without an
// install key: "enc:v1:" values under the account token, every "enc:v2:"
// value Unreadable. Never touches a key file.
DecryptOutcome decrypt_without_install_key(std::string_view stored);

// The key of "enc:v1:" values: SHA-256 of the account token (ORV_TOKEN, else
// QO_TOKEN; the first that is set and valid text), built afresh on every
// call; nothing without a token or with one shorter than 16 bytes.
std::optional<Key> legacy_key();

// An "enc:v1:" value decrypted and sealed again under the install key.
// Anything else, or a legacy value when there is no install key (so it stays
// where it is, readable while the token lasts), gives Unchanged.
RewrapOutcome rewrap_legacy(const project::Root& root, std::string_view stored);

// The process's install key. The first call, through any of the functions
// above, runs load_or_create_key once on the root it is given (other threads
// wait for it) and every later call gives the same outcome, whatever root it
// names. Callers hand in the folder of the core database whose values the
// key seals, so the key sits beside that file: the project root the run
// sequence settled, or the folder of the file a migration converts.
std::optional<Key> install_key(const project::Root& root);

// Why this process has no install key, in words for the person ("cannot
// create <path> (Permission denied)", "<path> holds no 64-char hex key",
// "<path> cannot be read"); nothing when it has one. Decides the install
// key first (as install_key(root)) when no call has yet.
std::optional<std::string> install_key_problem(const project::Root& root);

// <project_folder>/.orv/credential.key
std::filesystem::path key_file_path(const std::filesystem::path& project_folder);

// Reads the key file of `project_folder`, or creates it (mode 0600) when it
// does not exist. A file that exists but holds no valid key line is never
// replaced: an error line is printed and there is no key. When two processes
// create the file at once, one file wins and both use its key. A file that
// looks half written (on a file system without hard links its creator fills
// it in place) is read again for up to a second before it counts as broken.
std::optional<Key> load_or_create_key(const std::filesystem::path& project_folder);

// `plaintext` sealed under `key` with a fresh random nonce, in the stored
// form with `prefix`. Fails when the random source or the cipher refuses.
Result<std::string> seal(std::string_view plaintext, std::string_view prefix, const Key& key);

// The plaintext of a stored value with `prefix` under `key`; nothing unless
// the layout, the strict base64 of both parts, the tag and the UTF-8 of the
// result all check out.
std::optional<std::string> open_sealed(std::string_view stored, std::string_view prefix,
                                       const Key& key);

}  // namespace orv::credential_crypto
