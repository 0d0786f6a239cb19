// Reading, and when needed creating, the console token.
#include "mcp_http/console_token.h"

#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "util/advisory_lock.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/private_dir.h"
#include "util/text.h"

namespace orv::mcp_http {

namespace fs = std::filesystem;

fs::path console_token_path(const fs::path& folder) { return folder / ".orv" / "console.token"; }

namespace {

Result<std::string> random_hex_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return fail("the secure random generator gave no bytes for a console token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

struct ReadOutcome {
  std::optional<std::string> token;
  bool present = false;  // an entry of that name exists
};

// The trimmed token of an existing file, narrowed to 0600; no token when the
// file is missing, cannot be read or holds only white space.
ReadOutcome read_token(const fs::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) {
    struct stat st {};
    return {std::nullopt, ::lstat(path.c_str(), &st) == 0};
  }
  std::string token(util::trim(*bytes));
  if (token.empty()) return {std::nullopt, true};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(path.c_str(), 0600);
  return {std::move(token), true};
}

}  // namespace

Result<std::string> console_token(const fs::path& folder) {
  const fs::path path = console_token_path(folder);
  if (ReadOutcome found = read_token(path); found.token) return *found.token;

  const fs::path dir = path.parent_path();
  if (std::error_code ec = util::create_private_dir(dir))
    return fail(Error(ec.message()).context("create " + util::path_text(dir)));
  // Held while this start decides whether to write a token: without it a
  // start that found the file missing or blank could remove the token
  // another start has just written and handed out.
  const fs::path lock_path = dir / "console.token.lock";
  auto lock = util::lock_exclusively(lock_path, util::kWaitForever);
  if (!lock)
    return fail(Error(std::strerror(lock.error().code()))
                    .context("open " + util::path_text(lock_path)));

  // Another start may have written the token while this one waited.
  ReadOutcome found = read_token(path);
  if (found.token) return *found.token;
  auto token = random_hex_token();
  if (!token) return fail(token.error());
  // A blank or unreadable file is replaced; the token is only ever created
  // where no file is.
  if (found.present) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return fail(Error(ec.message()).context("remove " + util::path_text(path)));
  }
  auto created = util::create_file_atomically(path, *token, {.mode = 0600});
  if (!created) return fail(created.error());
  if (*created) return *token;
  // Written meanwhile by a start that does not take the lock.
  if (ReadOutcome again = read_token(path); again.token) return *again.token;
  return fail("cannot read " + util::path_text(path) + " after creating it");
}

}  // namespace orv::mcp_http
