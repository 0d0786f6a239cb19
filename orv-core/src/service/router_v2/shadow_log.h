// The shadow comparison's record: one `router_v2_shadow` row and one
// "[router-v2-shadow]" line on standard error per routed sentence. Rows
// are only ever appended.
//
// Each database call takes the Database's lock for its one statement.
// Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::db {
class Database;
}

namespace orv::router_v2 {

// One comparison of the brain loader's routing (v1) with the semantic
// router (v2). A choice is "server::tool".
struct ShadowRecord {
  std::string query;  // the sentence unchanged
  std::string_view v1_kind;
  std::optional<std::string> v1_choice;
  std::string_view v2_kind;
  std::optional<std::string> v2_choice;
  std::optional<double> v2_score;
  bool agree = false;
  std::int64_t elapsed_ms = 0;
};

// Creates the table when it is missing (an existing one is left as it is).
// A failure is dropped: the shadow never disturbs routing.
void ensure_router_v2_shadow(db::Database& db);

// Appends one row; a failure is dropped.
void insert_router_v2_shadow(db::Database& db, const ShadowRecord& record);

// "[router-v2-shadow] v1=<kind>:<choice or -> v2=<kind>:<choice or ->
// agree=<1|0> (<ms>ms)", without the line end.
std::string shadow_line(const ShadowRecord& record);

}  // namespace orv::router_v2
