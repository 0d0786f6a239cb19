// Fuzz target: the board's readers of outside text. The first byte picks
// one, the rest is its input:
//   0  a worker write token for the verifier;
//   1  three NUL-separated claim texts, signed and then verified;
//   2  the Claude program's JSON envelope, and the fence stripping;
//   3  a worker log's tail, as text and as a log file.
// Beyond the sanitizers' checks it holds the promises of each: a token that
// verifies is unexpired and verifies again when signed anew from its claims;
// a signed token is three URL-safe parts under the one header and reads back
// to its claims; URL-safe base64 has one spelling; an envelope fails only
// with its two errors and a text wrapped as "result" comes back as the fence
// stripping gives it; the log readers agree; every call answers the same
// twice.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "board_dispatch/settings.h"
#include "board_jwt/write_token.h"
#include "board_llm/claude_json.h"
#include "reply_check.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace {

namespace jwt = orv::board::jwt;
using orv::fuzz::broken;

constexpr std::int64_t kNow = 1700000000;
const std::vector<std::uint8_t> kKey(32, 0x07);
constexpr std::string_view kHeaderPart = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

void check_base64url(std::string_view text) {
  if (auto decoded = jwt::base64url_decode(text)) {
    if (jwt::base64url_encode(*decoded) != text) broken("base64url has two spellings", text);
  }
  const std::string encoded = jwt::base64url_encode(bytes_of(text));
  if (encoded.find_first_of("=+/") != std::string::npos) broken("base64url alphabet", encoded);
  if (jwt::base64url_decode(encoded) != bytes_of(text)) broken("base64url round trip", text);
  (void)jwt::decode_key_text(text);
}

void check_token(std::string_view token) {
  auto claims = jwt::verify_write_token(kKey, token, kNow);
  auto again = jwt::verify_write_token(kKey, token, kNow);
  if (claims.has_value() != again.has_value()) broken("verify not repeatable", token);
  if (!claims) {
    if (!claims.error().message().starts_with("write token ")) broken("verify error text", token);
    return;
  }
  if (*claims != *again) broken("verify not repeatable", token);
  if (kNow >= claims->exp) broken("an expired token verified", token);
  const std::string fresh = jwt::sign_write_token(kKey, *claims);
  auto back = jwt::verify_write_token(kKey, fresh, kNow);
  if (!back || *back != *claims) broken("re-signed claims do not verify", token);
  if (jwt::verify_write_token(std::vector<std::uint8_t>(32, 0x08), token, kNow))
    broken("verified under another key", token);
}

void check_signing(std::string_view input) {
  std::vector<std::string> fields(3);
  std::size_t at = 0;
  for (std::string& field : fields) {
    const std::size_t end = input.find('\0', at);
    field = std::string(input.substr(std::min(at, input.size()), end == std::string_view::npos
                                                                     ? std::string_view::npos
                                                                     : end - at));
    at = end == std::string_view::npos ? input.size() : end + 1;
  }
  const jwt::WriteTokenClaims claims{fields[0], fields[1], fields[2], kNow + 1200, kNow};
  const std::string token = jwt::sign_write_token(kKey, claims);
  if (!token.starts_with(std::string(kHeaderPart) + ".")) broken("header part", token);
  if (token.find_first_of("=+/") != std::string::npos) broken("token alphabet", token);
  if (std::count(token.begin(), token.end(), '.') != 2) broken("token parts", token);
  auto back = jwt::verify_write_token(kKey, token, kNow);
  if (!back) broken("a signed token does not verify", token);
  const bool utf8 = orv::util::is_valid_utf8(fields[0]) && orv::util::is_valid_utf8(fields[1]) &&
                    orv::util::is_valid_utf8(fields[2]);
  if (utf8 && *back != claims) broken("claims do not read back", token);
  if (jwt::verify_write_token(kKey, token, kNow + 1200)) broken("verified at exp", token);
}

void check_envelope(std::string_view output) {
  auto answer = orv::board::read_envelope(output);
  auto again = orv::board::read_envelope(output);
  if (answer.has_value() != again.has_value() || (answer && *answer != *again))
    broken("read_envelope not repeatable", output);
  if (!answer) {
    const std::string& message = answer.error().message();
    if (message != "parse claude -p envelope" && message != "no `result` field in claude -p output")
      broken("envelope error text", message);
  }
  if (orv::board::strip_json_fence(output) != orv::board::strip_json_fence(output))
    broken("strip_json_fence not repeatable", output);
  if (!orv::util::is_valid_utf8(output)) return;
  nlohmann::json wrapped = {{"type", "result"}, {"result", std::string(output)}};
  auto unwrapped = orv::board::read_envelope(wrapped.dump());
  if (!unwrapped || *unwrapped != orv::board::strip_json_fence(output))
    broken("a wrapped result does not come back", output);
}

void check_log_tail(std::string_view tail) {
  const bool has = orv::board::dispatcher::log_tail_has_result(tail);
  if (has != orv::board::dispatcher::log_tail_has_result(tail))
    broken("log tail not repeatable", tail);
  if (has && tail.find("result") == std::string_view::npos)
    broken("a result without \"result\"", tail);
  if (tail.size() > 4096) return;
  static const std::filesystem::path log =
      std::filesystem::temp_directory_path() /
      ("fuzz-board-log-" + std::to_string(::getpid()) + ".log");
  {
    std::ofstream out(log, std::ios::binary | std::ios::trunc);
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  }
  const bool from_file = orv::board::dispatcher::worker_exited_cleanly(log);
  std::error_code ec;
  std::filesystem::remove(log, ec);
  if (from_file != (!tail.empty() &&
                    orv::board::dispatcher::log_tail_has_result(orv::util::to_valid_utf8(tail))))
    broken("the log file and its text disagree", tail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 16384) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      check_token(input);
      check_base64url(input);
      break;
    case 1:
      check_signing(input);
      break;
    case 2:
      check_envelope(input);
      break;
    default:
      check_log_tail(input);
      break;
  }
  return 0;
}
