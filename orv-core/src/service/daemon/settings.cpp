// Daemon settings in the core metadata table.
#include "daemon/settings.h"

#include <array>

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::daemon {
std::optional<std::string> metadata_text(sqlite::Connection& c, std::string_view key) {
  auto st = c.prepare("SELECT value FROM metadata WHERE key = ?1");
  if (!st || !st->bind(1, key)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto text = st->read_text(0);
  if (!text) return std::nullopt;
  return *std::move(text);
}

std::optional<std::string> metadata_text(const std::filesystem::path& db_path, std::string_view key) {
  auto c = db::Database::open_existing(db_path.string());
  if (!c) return std::nullopt;
  return (*c)->with([&](sqlite::Connection& conn) { return metadata_text(conn, key); });
}

void set_metadata(const std::filesystem::path& db_path, std::string_view key,
                  std::string_view value) {
  auto c = db::Database::open_existing(db_path.string());
  if (!c) return;
  (void)(*c)->with([&](sqlite::Connection& conn) {
    return conn.execute("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)", key, value);
  });
}

std::optional<std::string> setting_value(const std::filesystem::path& db_path,
                                         std::string_view env_name, std::string_view key) {
  if (auto v = env::get(env_name); v && !util::trim(*v).empty()) return v;
  return metadata_text(db_path, key);
}

bool setting_flag(const std::filesystem::path& db_path, std::string_view env_name,
                  std::string_view key, bool default_value) {
  const auto value = setting_value(db_path, env_name, key);
  if (!value) return default_value;
  constexpr std::array<std::string_view, 6> kOn = {"1", "on", "yes", "YES", "true", "TRUE"};
  const auto trimmed = util::trim(*value);
  for (auto word : kOn)
    if (trimmed == word) return true;
  return false;
}

}  // namespace orv::daemon
