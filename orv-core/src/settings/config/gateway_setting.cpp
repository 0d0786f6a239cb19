// Reading gateway_settings on a read-only URI connection.
#include "config/gateway_setting.h"

#include <system_error>

#include "sqlite/sqlite.h"
#include "util/text.h"

namespace orv::config {
namespace {
namespace fs = std::filesystem;

// The console writes its database while we read it; a short lookup waits
// out its write lock like every other short database operation.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

std::optional<std::string> gateway_setting(const fs::path& db, std::string_view key) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(db, ec))) return std::nullopt;

  auto conn = sqlite::Connection::open_read_only(db.native());
  if (!conn) return std::nullopt;
  conn->set_busy_timeout(kBusyTimeoutMs);

  auto st = conn->prepare("SELECT value FROM gateway_settings WHERE key = ?1");
  if (!st || !st->bind(1, key)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  // Only a text value is a setting; NULL and other storage classes are not.
  auto value = st->read_text(0);
  if (!value) return std::nullopt;
  const std::string_view trimmed = util::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace orv::config
