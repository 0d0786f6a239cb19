// The rows of intent_embeddings that embed a server's own tool texts: the
// tool name ("keyword") and its description ("description"). The semantic
// router reads them back through load_intent_embeddings.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "db/database.h"

namespace orv::db {

namespace {

constexpr std::string_view kDeleteSql =
    "DELETE FROM intent_embeddings WHERE server_name = ?1 AND source_type IN "
    "('keyword','description')";
constexpr std::string_view kInsertSql =
    "INSERT INTO intent_embeddings (server_name, tool_name, source_type, source_text, embedding) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";

// Little-endian whatever the host: byte by byte from each float's bits.
std::vector<std::byte> float_blob(std::span<const float> vector) {
  std::vector<std::byte> out;
  out.reserve(vector.size() * 4);
  for (const float x : vector) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<std::byte>((bits >> shift) & 0xffu));
  }
  return out;
}

}  // namespace

Status Database::delete_tool_intent_embeddings(std::string_view server_name) {
  return with([&](Connection& c) -> Status {
    auto n = c.execute(kDeleteSql, server_name);
    if (!n) return fail(n.error());
    return {};
  });
}

Status Database::insert_intent_embedding(std::string_view server_name, std::string_view tool_name,
                                         std::string_view source_type,
                                         std::string_view source_text,
                                         std::span<const float> embedding) {
  const std::vector<std::byte> blob = float_blob(embedding);
  return with([&](Connection& c) -> Status {
    auto n = c.execute(kInsertSql, server_name, tool_name, source_type, source_text,
                       std::span<const std::byte>(blob));
    if (!n) return fail(n.error());
    return {};
  });
}

}  // namespace orv::db
