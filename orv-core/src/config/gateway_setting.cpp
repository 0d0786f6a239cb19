// Reading gateway_settings with SQLite's C interface on a read-only URI
// connection.
#include "config/gateway_setting.h"

#include <sqlite3.h>

#include <memory>
#include <system_error>

#include "util/text.h"

namespace orv::config {
namespace {
namespace fs = std::filesystem;

constexpr int kBusyTimeoutMs = 2000;

// A path as the path part of a "file:" URI: everything but unreserved
// characters and "/" percent-encoded, so that "?", "#" and "%" in folder
// names cannot turn into URI parameters.
std::string uri_path(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path.native()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

}  // namespace

std::optional<std::string> gateway_setting(const fs::path& db, std::string_view key) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(db, ec))) return std::nullopt;

  const std::string uri = "file:" + uri_path(db) + "?mode=ro";
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  std::unique_ptr<sqlite3, CloseDb> conn(raw);
  if (opened != SQLITE_OK) return std::nullopt;
  sqlite3_busy_timeout(conn.get(), kBusyTimeoutMs);

  sqlite3_stmt* raw_st = nullptr;
  if (sqlite3_prepare_v2(conn.get(), "SELECT value FROM gateway_settings WHERE key = ?1", -1,
                         &raw_st, nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  std::unique_ptr<sqlite3_stmt, Finalize> st(raw_st);
  if (sqlite3_bind_text(st.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    return std::nullopt;
  }
  if (sqlite3_step(st.get()) != SQLITE_ROW) return std::nullopt;
  // Only a text value is a setting; NULL and other storage classes are not.
  if (sqlite3_column_type(st.get(), 0) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st.get(), 0));
  const std::string_view value(text == nullptr ? "" : text, text == nullptr ? 0 : size);
  if (!util::is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = util::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace orv::config
