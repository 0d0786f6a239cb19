// AES-256-GCM sealing of stored secrets, the install key file, and the
// legacy key derived from the account token.
#include "credential_crypto/credential_crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "util/atomic_write.h"
#include "util/base64.h"
#include "util/env.h"
#include "util/private_dir.h"
#include "util/text.h"

namespace orv::credential_crypto {

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Base64 of the 12-byte nonce: four full groups, no padding.
constexpr std::size_t kNonceChars = 16;
constexpr std::size_t kMinLegacyTokenBytes = 16;

// `looks_unfinished` compares files with this text byte for byte, so an edit here also changes
// which partly written files are recognised. Every line must start with "#", or `parse_key_text`
// would take it for the key line, and the final newline puts the key on a line of its own.
constexpr std::string_view kKeyFileHeader =
    "# orv credential key \u2014 the AES-256 data key for credentials in orv-core.db.\n"
    "#\n"
    "# This file is NOT the cloud account token and is never rotated by signing in.\n"
    "# Lose it and every stored credential must be re-entered (each OAuth server\n"
    "# reconnected). Back it up with the database, keep it out of version control,\n"
    "# and do not copy it between installs.\n";

void log_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// ---- the key file ----

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Writes lower-case digits, the only ones `looks_unfinished` accepts; `parse_key_text` reads upper
// case too.
std::string key_hex(const Key& key) {
  std::string out;
  out.reserve(key.size() * 2);
  for (std::uint8_t byte : key) out += fmt::format("{:02x}", byte);
  return out;
}

// The first line that is neither empty nor a comment (after trimming) is
// the key line; it must be 64 hexadecimal digits.
std::optional<Key> parse_key_text(std::string_view text) {
  if (!util::is_valid_utf8(text)) return std::nullopt;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = util::trim(text.substr(0, end));
    // A last line without a newline leaves `text` empty, which ends the loop after that line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    // The first line that is not blank or a comment decides: when it is no key, later lines are
    // not tried.
    if (line.size() != 2 * Key().size()) return std::nullopt;
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
      const int hi = hex_digit(line[2 * i]);
      const int lo = hex_digit(line[2 * i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // The digits "a3" give hi = 10 and lo = 3, so the byte is 10 * 16 + 3 = 163.
      key[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return key;
  }
  return std::nullopt;
}

// Missing and failed are kept apart because only a missing file may lead to the creation of a new
// key.
enum class ReadState { kRead, kMissing, kFailed };

struct KeyFileRead {
  ReadState state = ReadState::kFailed;
  std::string bytes;
};

KeyFileRead read_key_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR: ".orv" is not a folder; creating the key then names the
    // actual problem (the folder) instead of calling the file unreadable.
    return {errno == ENOENT || errno == ENOTDIR ? ReadState::kMissing : ReadState::kFailed, {}};
  }
  KeyFileRead out{ReadState::kRead, {}};
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read has delivered nothing, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Bytes read before the error stay in `out`, so the state must be looked at before the
      // bytes.
      out.state = ReadState::kFailed;
      break;
    }
    if (n == 0) break;
    out.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void report_unusable_key_file(const fs::path& path) {
  log_line(fmt::format(
      "[credential_crypto] ERROR: {} exists but holds no 64-char hex key. NOT overwriting it (that "
      "would destroy recoverable credentials). Fix or move the file; credentials cannot be read or "
      "written until then.",
      util::path_text(path)));
}

// Begins with a semicolon because it is appended directly to the warnings of `create_key_file`.
constexpr std::string_view kNoKeyThisRun =
    "; no credential key for this run, so credentials can be neither stored nor read";

// A key, or why there is none (the text the person is shown).
struct KeyOutcome {
  // When this is set, `problem` is empty; when it is not, `problem` says why.
  std::optional<Key> key;
  std::string problem;
};

KeyOutcome unusable_key_file(const fs::path& path) {
  report_unusable_key_file(path);
  return {std::nullopt, fmt::format("{} holds no 64-char hex key", util::path_text(path))};
}

// How long a key file that looks half written is given to fill up, and how
// often it is looked at meanwhile.
constexpr auto kFillWait = std::chrono::seconds(1);
constexpr auto kFillRecheck = std::chrono::milliseconds(5);

// Whether `text` can be a key file whose creator is still writing it: a
// beginning of the header, then fewer than 64 of the key's hex digits. On a
// file system without hard links the file is visible while it fills.
bool looks_unfinished(std::string_view text) {
  // A file shorter than the header is compared only as far as it goes. An empty file therefore
  // counts as unfinished, as does the full header followed by 10 digits, while a file with any
  // other beginning is rejected at once.
  const std::size_t head = std::min(text.size(), kKeyFileHeader.size());
  if (text.substr(0, head) != kKeyFileHeader.substr(0, head)) return false;
  text.remove_prefix(head);
  return text.size() < 2 * Key().size() && std::all_of(text.begin(), text.end(), [](char ch) {
           return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
         });
}

// Creates the key file; nothing when another process's file was there first.
std::optional<KeyOutcome> create_key_file(const fs::path& path) {
  // The return value has three meanings: an outcome with a key (created), an outcome with a
  // problem (failed), and no outcome at all (another file was there first, so the caller must read
  // that one).
  Key key{};
  // Drawn before anything touches the disk, so a failing generator leaves no folder or file
  // behind.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    log_line(fmt::format(
        "[credential_crypto] WARNING: the secure random generator gave no bytes for a new key at {}{}",
        util::path_text(path), kNoKeyThisRun));
    return KeyOutcome{std::nullopt, "the secure random generator gave no bytes for a new key"};
  }

  const fs::path folder = path.parent_path();
  if (const std::error_code ec = util::create_private_dir(folder)) {
    log_line(fmt::format("[credential_crypto] WARNING: cannot create {} ({}){}",
                         util::path_text(folder), ec.message(), kNoKeyThisRun));
    return KeyOutcome{std::nullopt,
                      fmt::format("cannot create {} ({})", util::path_text(folder), ec.message())};
  }

  std::string text(kKeyFileHeader);
  text += key_hex(key);
  text += '\n';
  // Created only where no file is, never renamed over one: when another
  // process installed its key first, its file stays and this process adopts
  // that key, so no value sealed under either key is ever orphaned.
  auto created = util::create_file_atomically(path, text, {.mode = 0600});
  if (!created) {
    // The error is "writing <path>" over the failed step and the reason.
    const std::vector<std::string>& causes = created.error().causes();
    const std::string step = causes.size() > 1 ? causes.front() : "write " + util::path_text(path);
    const std::string reason = causes.empty() ? created.error().message() : causes.back();
    log_line(
        fmt::format("[credential_crypto] WARNING: cannot {} ({}){}", step, reason, kNoKeyThisRun));
    return KeyOutcome{std::nullopt,
                      fmt::format("cannot create {} ({})", util::path_text(path), reason)};
  }
  // The call succeeded but found an existing file. The key drawn above is dropped, since it was
  // never written anywhere.
  if (!*created) return std::nullopt;
  log_line(fmt::format(
      "[credential_crypto] Generated a new credential key at {}. Back it up with orv-core.db \u2014 "
      "without it, stored credentials cannot be recovered.",
      util::path_text(path)));
  return KeyOutcome{key, {}};
}

// Reads first and creates only when the file is missing, then loops until there is a key or a
// definite problem. Losing the creation race or meeting a half-written file leads back to another
// read, so processes starting together end up with the key that reached the disk.
KeyOutcome load_or_create(const fs::path& project_folder) {
  const fs::path path = key_file_path(project_folder);
  // Fixed once before the loop, so repeated reads of a file that never fills up cannot extend the
  // wait.
  const auto fill_deadline = std::chrono::steady_clock::now() + kFillWait;
  for (;;) {
    KeyFileRead existing = read_key_file(path);
    switch (existing.state) {
      case ReadState::kMissing:
        if (std::optional<KeyOutcome> made = create_key_file(path)) return *std::move(made);
        break;  // another process's file: read that one
      case ReadState::kRead:
        // Parsing comes before the deadline check, so a file completed at the last moment is still
        // accepted.
        if (auto key = parse_key_text(existing.bytes)) return {key, {}};
        if (!looks_unfinished(existing.bytes) || std::chrono::steady_clock::now() >= fill_deadline)
          return unusable_key_file(path);
        // At 5 ms a round, the one-second limit allows about 200 rereads at most.
        std::this_thread::sleep_for(kFillRecheck);
        break;
      // An unreadable file may still hold a good key, so no new one is created here.
      case ReadState::kFailed: {
        KeyOutcome out = unusable_key_file(path);
        // Replaces the text about a missing hex key, because the contents were never seen in full.
        out.problem = fmt::format("{} cannot be read", util::path_text(path));
        return out;
      }
    }
  }
}

// ---- AES-256-GCM ----

struct CipherCtxFree {
  // Frees the context on every early return of the two cipher functions.
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Returns the ciphertext with the 16-byte tag appended, so 5 bytes of text give 21 bytes. `nonce`
// must point to 12 readable bytes.
std::optional<Bytes> gcm_seal(const Key& key, const std::uint8_t* nonce, std::string_view plaintext) {
  // OpenSSL takes lengths as int; the limit keeps the cast below, and the total with the tag,
  // within that range.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kTagBytes) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then are
  // key and nonce loaded.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
    return std::nullopt;
  Bytes out(plaintext.size() + kTagBytes);
  int written = 0;
  if (EVP_EncryptUpdate(ctx.get(), out.data(), &written,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1)
    return std::nullopt;
  int tail = 0;
  // Adds no bytes in GCM mode, but it completes the tag, so it has to run before the tag is
  // fetched.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1) return std::nullopt;
  const std::size_t body = static_cast<std::size_t>(written) + static_cast<std::size_t>(tail);
  if (body != plaintext.size()) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.data() + body) != 1)
    return std::nullopt;
  return out;
}

// Expects the layout that `gcm_seal` produces and gives nothing unless the tag matches.
std::optional<std::string> gcm_open(const Key& key, std::string_view nonce, std::string_view sealed) {
  // Input of exactly 16 bytes is allowed: it is the tag of an empty plaintext. Anything shorter
  // would make the subtraction below wrap around.
  if (nonce.size() != kNonceBytes || sealed.size() < kTagBytes ||
      sealed.size() > static_cast<std::size_t>(INT_MAX))
    return std::nullopt;
  const std::size_t body = sealed.size() - kTagBytes;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1)
    return std::nullopt;
  // Holds unverified bytes until the final step succeeds, so it must not be handed out or used
  // before then.
  std::string out(body, '\0');
  int written = 0;
  auto* into = reinterpret_cast<unsigned char*>(out.data());
  const auto* from = reinterpret_cast<const unsigned char*>(sealed.data());
  if (EVP_DecryptUpdate(ctx.get(), into, &written, from, static_cast<int>(body)) != 1)
    return std::nullopt;
  // The tag is only set, not checked, here; Final compares it.
  std::array<std::uint8_t, kTagBytes> tag{};
  // Copied because the control call takes a pointer to non-const memory.
  std::memcpy(tag.data(), sealed.data() + body, kTagBytes);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          tag.data()) != 1)
    return std::nullopt;
  int tail = 0;
  // Fails when the key, the nonce, the ciphertext or the tag differs from what was sealed; the
  // cases cannot be told apart.
  if (EVP_DecryptFinal_ex(ctx.get(), into + written, &tail) != 1) return std::nullopt;
  if (static_cast<std::size_t>(written) + static_cast<std::size_t>(tail) != body)
    return std::nullopt;
  return out;
}

// `outcome` is written only inside the `call_once` on `once`, and it may be read only after that
// call has returned.
struct InstallKeySlot {
  std::once_flag once;
  KeyOutcome outcome;
};

InstallKeySlot& install_key_slot() {
  static InstallKeySlot slot;
  return slot;
}

}  // namespace

fs::path key_file_path(const fs::path& project_folder) {
  return project_folder / ".orv" / "credential.key";
}

// Goes to the file on each call, unlike `install_key`, and drops the problem text.
std::optional<Key> load_or_create_key(const fs::path& project_folder) {
  return load_or_create(project_folder).key;
}

std::optional<Key> install_key(const project::Root& root) {
  InstallKeySlot& slot = install_key_slot();
  // The first call's root decides for the whole process; later calls get the same outcome whatever
  // root they pass. A failure is kept as well, so a repaired key file is picked up only by a new
  // process.
  std::call_once(slot.once, [&] { slot.outcome = load_or_create(root.path); });
  return slot.outcome.key;
}

std::optional<std::string> install_key_problem(const project::Root& root) {
  // This call also fills the slot, which is why the problem can be read straight from it
  // afterwards.
  if (install_key(root)) return std::nullopt;
  return install_key_slot().outcome.problem;
}

std::optional<Key> legacy_key() {
  std::optional<std::string> token = env::get("ORV_TOKEN");
  // Consulted only when the first variable gives no value. A first token that is present but too
  // short does not fall back to this one.
  if (!token) token = env::get("QO_TOKEN");
  if (!token || token->size() < kMinLegacyTokenBytes) return std::nullopt;
  Key key{};
  unsigned int size = 0;
  // SHA-256 yields 32 bytes, which must fill the key exactly.
  if (EVP_Digest(token->data(), token->size(), key.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != key.size())
    return std::nullopt;
  return key;
}

// The result is the prefix, 16 characters of base64 nonce, a "/" and the base64 of ciphertext and
// tag. The prefix is not covered by the tag.
Result<std::string> seal(std::string_view plaintext, std::string_view prefix, const Key& key) {
  // OpenSSL 3 draws from a generator of the calling thread's own, so
  // concurrent sealing needs no lock.
  std::array<std::uint8_t, kNonceBytes> nonce{};
  // A fresh nonce for each call is essential: GCM loses its protection when a nonce repeats under
  // one key. It also makes two seals of the same text differ.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
    return fail("the secure random generator gave no nonce");
  auto sealed = gcm_seal(key, nonce.data(), plaintext);
  if (!sealed) return fail("the cipher refused the plaintext");
  std::string out(prefix);
  out += util::base64_encode(nonce.data(), nonce.size());
  out += '/';
  out += util::base64_encode(sealed->data(), sealed->size());
  return out;
}

std::optional<std::string> open_sealed(std::string_view stored, std::string_view prefix,
                                       const Key& key) {
  // The separator is found by position, because standard base64 text can itself contain a "/".
  // After a prefix of n characters it sits at index n + 16.
  const std::size_t slash = prefix.size() + kNonceChars;
  // The size test must come before the index. Text that ends right at the "/" passes here and is
  // turned down later, as it has no room for a tag.
  if (!stored.starts_with(prefix) || stored.size() < slash + 1 || stored[slash] != '/')
    return std::nullopt;
  auto nonce = util::base64_decode(stored.substr(prefix.size(), kNonceChars));
  if (!nonce || nonce->size() != kNonceBytes) return std::nullopt;
  auto sealed = util::base64_decode(stored.substr(slash + 1));
  if (!sealed) return std::nullopt;
  auto plaintext = gcm_open(key, *nonce, *sealed);
  // `seal` does not check its input, so plaintext that is not UTF-8 can be sealed but will not be
  // returned here.
  if (!plaintext || !util::is_valid_utf8(*plaintext)) return std::nullopt;
  return plaintext;
}

Result<std::string> encrypt_credential(const project::Root& root, std::string_view plaintext) {
  // Both failures return this one text. The log tells them apart, and `install_key_problem` gives
  // the reason for a missing key.
  constexpr std::string_view kFailure = "no credential key available";
  auto key = install_key(root);
  if (!key) {
    log_line(
        "[credential_crypto] WARNING: no credential key available \u2014 refusing to store the "
        "secret unencrypted (see the key file message above).");
    return fail(std::string(kFailure));
  }
  // The prefix written here is what later sends the value to the install-key branch of
  // `decrypt_credential`.
  auto sealed = seal(plaintext, kInstallPrefix, *key);
  if (!sealed) {
    log_line(fmt::format(
        "[credential_crypto] WARNING: AES-GCM encryption failed with a valid key ({}); the "
        "secret is not stored.",
        sealed.error().message()));
    return fail(std::string(kFailure));
  }
  return sealed;
}

DecryptOutcome decrypt_credential(const project::Root& root, std::string_view stored) {
  if (stored.starts_with(kInstallPrefix)) {
    if (auto key = install_key(root)) {
      if (auto plaintext = open_sealed(stored, kInstallPrefix, *key))
        return Decrypted{std::move(*plaintext), false};
    }
    // Covers both a missing key and a value that does not open. The stored text is never handed
    // back as plaintext once it carries this prefix.
    return Unreadable{std::string(kInstallKeyReason)};
  }
  return decrypt_without_install_key(stored);
}

DecryptOutcome decrypt_without_install_key(std::string_view stored) {
  if (stored.size() < kInstallPrefix.size()) return Plaintext{std::string(stored)};
  // Answers without trying any key, since this function has no root to find the install key with.
  if (stored.starts_with(kInstallPrefix)) return Unreadable{std::string(kInstallKeyReason)};
  if (stored.starts_with(kLegacyPrefix)) {
    // The legacy key is derived anew from the environment on each call, so such a value opens only
    // while the same token is set. The `true` in the result marks it as opened with that key.
    if (auto key = legacy_key()) {
      if (auto plaintext = open_sealed(stored, kLegacyPrefix, *key))
        return Decrypted{std::move(*plaintext), true};
    }
    return Unreadable{std::string(kLegacyKeyReason)};
  }
  // Text with neither prefix is taken to be stored unencrypted and is returned as it stands.
  return Plaintext{std::string(stored)};
}

// Opens a legacy value and seals it again under the install key. Nothing is stored here: the
// caller has to save the text of a `Rewrapped` result.
RewrapOutcome rewrap_legacy(const project::Root& root, std::string_view stored) {
  if (!stored.starts_with(kLegacyPrefix)) return Unchanged{};
  DecryptOutcome read = decrypt_without_install_key(stored);
  if (auto* unreadable = std::get_if<Unreadable>(&read)) return std::move(*unreadable);
  auto* decrypted = std::get_if<Decrypted>(&read);
  if (!decrypted) return Unchanged{};
  auto sealed = encrypt_credential(root, decrypted->plaintext);
  // When sealing fails the caller keeps the old value, which the legacy key has just opened, so
  // the secret is not lost.
  if (!sealed) return Unchanged{};
  return Rewrapped{std::move(*sealed)};
}

}  // namespace orv::credential_crypto
