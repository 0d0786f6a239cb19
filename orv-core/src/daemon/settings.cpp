// Daemon settings in the core metadata table.
#include "daemon/settings.h"

#include <array>

#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

constexpr int kBusyMs = 2000;

Result<sqlite::Connection> open(const std::filesystem::path& db_path) {
  auto c = sqlite::Connection::open(db_path.string(), sqlite::kReadWrite | sqlite::kCreate);
  if (c) c->set_busy_timeout(kBusyMs);
  return c;
}

}  // namespace

std::optional<std::string> metadata_text(sqlite::Connection& c, std::string_view key) {
  auto st = c.prepare("SELECT value FROM metadata WHERE key = ?1");
  if (!st || !st->bind(1, key)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto text = st->read_text(0);
  if (!text) return std::nullopt;
  return *std::move(text);
}

void set_metadata(const std::filesystem::path& db_path, std::string_view key,
                  std::string_view value) {
  auto c = open(db_path);
  if (!c) return;
  (void)c->execute("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)", key, value);
}

std::optional<std::string> setting_value(const std::filesystem::path& db_path,
                                         std::string_view env_name, std::string_view key) {
  if (auto v = env::get(env_name); v && !util::trim(*v).empty()) return v;
  auto c = open(db_path);
  if (!c) return std::nullopt;
  return metadata_text(*c, key);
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
