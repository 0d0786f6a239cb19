// The egress audit's steps: which messages are audited, how a reply is
// graded, how arguments are reduced to a digest, and the row writes and
// prune on the core database.
#include "tool_call/egress_audit.h"

#include <openssl/evp.h>

#include <array>
#include <limits>
#include <memory>

#include "util/text.h"

namespace orv::tool_call {

// Turns one tools/call request and the way it ended into one audit row. audited_call takes the
// tool name and arguments out of the message, outcome_of_reply grades the handler's reply, and
// record_egress joins these with the Subject, a digest and the duration. The salt is fetched
// before the digest is made, since the digest depends on it. Nothing is kept in memory between
// calls: salt and rows live in the database. The single database steps report their errors, while
// record_egress drops them.
std::string_view transport_word(Transport transport) {
  return transport == Transport::Http ? "http" : "stdio";
}

Subject Subject::stdio(std::optional<std::string_view> client_id, std::string_view profile_name,
                       std::string_view vault) {
  Subject subject;
  subject.profile = std::string(profile_name);
  subject.vault = std::string(vault);
  subject.transport = Transport::Stdio;
  // An absent id and one that trims to nothing both end as an empty view, so the one test below
  // covers both.
  const std::string_view id = client_id ? util::trim(*client_id) : std::string_view();
  if (id.empty()) {
    // The label stays unset, which tells this fallback from a client that really gave the text
    // "unattributed-stdio": that one would have a label.
    subject.client_id = "unattributed-stdio";
  } else {
    subject.client_id = std::string(id);
    subject.label = std::string(id);
  }
  return subject;
}

std::string_view outcome_word(EgressOutcome outcome) {
  switch (outcome) {
    case EgressOutcome::Ok: return "ok";
    case EgressOutcome::Denied: return "denied";
    case EgressOutcome::Error: return "error";
    case EgressOutcome::Limited: return "limited";
  }
  // Reached only by a value outside the four enumerators, such as one cast from an integer.
  return "error";
}

EgressOutcome outcome_of_reply(const nlohmann::json& reply) {
  if (!reply.is_object()) return EgressOutcome::Ok;
  // A null "error" does not count, so {"error":null,"result":{}} goes on to the result check and
  // ends as ok.
  if (auto e = reply.find("error"); e != reply.end() && !e->is_null()) return EgressOutcome::Error;
  if (auto r = reply.find("result"); r != reply.end() && r->is_object()) {
    // is_boolean has to come before get<bool>, which throws on other types; "isError":"true" is
    // therefore graded ok.
    if (auto is_error = r->find("isError");
        is_error != r->end() && is_error->is_boolean() && is_error->get<bool>())
      return EgressOutcome::Error;
  }
  return EgressOutcome::Ok;
}

std::optional<AuditedCall> audited_call(const nlohmann::json& message) {
  // A batch sent as an array is not looked into, even when it holds a tools/call object.
  if (!message.is_object()) return std::nullopt;
  auto method = message.find("method");
  // The is_string test guards get_ref, which throws on another type. The comparison is exact:
  // "Tools/call" is not audited.
  if (method == message.end() || !method->is_string() ||
      method->get_ref<const std::string&>() != "tools/call")
    return std::nullopt;
  auto params = message.find("params");
  if (params == message.end()) return std::nullopt;
  AuditedCall call;
  // Params of another type, such as a string, still give a call, with an empty tool name and no
  // arguments.
  if (params->is_object()) {
    if (auto name = params->find("name"); name != params->end() && name->is_string())
      call.tool = name->get<std::string>();
    // An explicit null is kept as a JSON null, apart from a missing member; salted_args_digest
    // later treats the two alike.
    if (auto args = params->find("arguments"); args != params->end()) call.arguments = *args;
  }
  return call;
}

namespace {

// Writes the high half of each byte first: 0x3b becomes "3b", and the 32 bytes of a SHA-256 become
// 64 characters.
std::string hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (unsigned int k = 0; k < size; ++k) {
    out[2 * k] = kHex[bytes[k] >> 4];
    out[2 * k + 1] = kHex[bytes[k] & 0x0F];
  }
  return out;
}

// Hashes the pieces in sequence, which equals hashing them joined. If any OpenSSL step fails there
// is no digest at all, and the context is freed on every return.
std::optional<std::string> sha256_hex(std::string_view salt, std::string_view text) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx) return std::nullopt;
  // Marks where the salt ends. Without it, salt "ab" with text "c" and salt "a" with text "bc"
  // would hash the same bytes.
  const unsigned char zero = 0;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), salt.data(), salt.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), &zero, 1) != 1 ||
      EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1)
    return std::nullopt;
  return hex(digest.data(), size);
}

}  // namespace

ArgsDigest salted_args_digest(const std::optional<std::string>& salt,
                              const std::optional<nlohmann::json>& arguments) {
  ArgsDigest out;
  // Without the null test, a JSON null would be dumped as the text null and count 4 bytes.
  if (!arguments || arguments->is_null()) return out;
  // Object keys come out sorted, so member order and white space of the
  // sender leave the text, and with it the digest, unchanged. Invalid UTF-8
  // in a string is written as U+FFFD rather than throwing.
  const std::string text = arguments->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Set before the salt is looked at, so the size stands when the salt is missing or the hashing
  // fails.
  out.bytes = text.size();
  if (salt) out.digest = sha256_hex(*salt, text);
  return out;
}

Result<std::optional<std::string>> arg_salt(db::Database& db) {
  return db.with([](db::Connection& c) -> Result<std::optional<std::string>> {
    // The fixed id 1 with OR IGNORE keeps the salt already there. Replacing it would make equal
    // arguments digest differently from one call to the next.
    if (auto ins = c.execute(
            "INSERT OR IGNORE INTO mcp_audit_meta (id, arg_salt) "
            "VALUES (1, lower(hex(randomblob(32))))");
        !ins)
      return fail(ins.error());
    auto st = c.prepare("SELECT arg_salt FROM mcp_audit_meta WHERE id = 1");
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>();
    return st->column_optional_text(0);
  });
}

Status insert_egress_row(db::Database& db, const EgressRow& row) {
  return db.with([&](db::Connection& c) -> Status {
    // Values bind by position, so their order must follow the column list; two swapped text fields
    // would still compile. The column "at" is left to the table.
    auto done = c.execute(
        "INSERT INTO mcp_egress_audit (client_id, label, transport, profile, vault, tool, "
        "outcome, args_digest, arg_bytes, duration_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        row.client_id, row.label, row.transport, row.profile, row.vault, row.tool, row.outcome,
        row.args_digest, row.arg_bytes, row.duration_ms);
    if (!done) return fail(done.error());
    return {};
  });
}

unsigned __int128 duration_millis(std::chrono::nanoseconds elapsed) {
  // Must precede the cast, which would turn a negative count into a huge unsigned one.
  if (elapsed.count() <= 0) return 0;
  const auto count = static_cast<unsigned __int128>(elapsed.count());
  const unsigned __int128 seconds = count / 1'000'000'000;
  const unsigned __int128 nanos = count % 1'000'000'000;
  return seconds * 1000 + nanos / 1'000'000;
}

namespace {

void write_row(db::Database& db, const Subject& subject, std::string_view tool,
               EgressOutcome outcome, const std::optional<nlohmann::json>& arguments,
               std::optional<unsigned __int128> duration_ms) {
  std::optional<std::string> salt;
  // A failed salt read is not fatal: the row is still written, with its byte count but no digest.
  if (auto s = arg_salt(db); s) salt = std::move(*s);
  const ArgsDigest digest = salted_args_digest(salt, arguments);

  EgressRow row;
  row.client_id = subject.client_id;
  row.label = subject.label;
  row.transport = std::string(transport_word(subject.transport));
  row.profile = subject.profile;
  row.vault = subject.vault;
  row.tool = std::string(tool);
  row.outcome = std::string(outcome_word(outcome));
  row.args_digest = digest.digest;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  row.arg_bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(digest.bytes, kMax));
  // Compared before narrowing: cast directly, the largest 128-bit value would become -1 instead of
  // the cap. No duration stays NULL.
  if (duration_ms) {
    row.duration_ms = *duration_ms > kMax ? static_cast<std::int64_t>(kMax)
                                          : static_cast<std::int64_t>(*duration_ms);
  }
  // A lost row never stands in the way of the call.
  (void)insert_egress_row(db, row);
}

}  // namespace

void record_egress(db::Database& db, const Subject& subject, std::string_view tool,
                   EgressOutcome outcome, const std::optional<nlohmann::json>& arguments,
                   std::optional<unsigned __int128> duration_ms) {
  try {
    write_row(db, subject, tool, outcome, arguments, duration_ms);
  } catch (...) {
    // Nothing of the audit reaches the caller, not even an allocation failure.
  }
}

Status prune_egress(db::Database& db, std::uint32_t days) {
  const std::string modifier = "-" + std::to_string(days) + " days";
  return db.with([&](db::Connection& c) -> Status {
    // Compares text, which works because "at" has the form datetime() gives, and that form sorts
    // by time. A row exactly at the cutoff stays.
    auto done = c.execute("DELETE FROM mcp_egress_audit WHERE at < datetime('now', ?1)", modifier);
    if (!done) return fail(done.error());
    return {};
  });
}

}  // namespace orv::tool_call
