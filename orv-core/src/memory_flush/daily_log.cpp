/*
 * Answers questions about daily logs with fixed values: a limit of 2000000 bytes, empty paths and
 * texts, and no refusal from the cap check. Appending writes nothing and returns an error, so a
 * caller cannot take its lines as stored.
 */
#include "memory_flush/daily_log.h"

namespace orv::memory_flush {

std::uint64_t max_daily_bytes() { return 2000000; }
std::filesystem::path memory_dir() { return {}; }
std::string daily_log_rel_path(std::string_view) { return {}; }
std::filesystem::path daily_log_path(std::string_view) { return {}; }
std::filesystem::path daily_log_lock_path(const std::filesystem::path&) { return {}; }
std::string daily_bullet_line(std::string_view, std::optional<std::string_view>, std::optional<std::string_view>) {
  return {};
}
std::vector<std::string> daily_log_existing_lines(std::string_view) { return {}; }
std::string DailyCapRefusal::message(const std::filesystem::path&) const { return {}; }
std::optional<DailyCapRefusal> check_daily_cap(const std::filesystem::path&) { return std::nullopt; }
Status append_daily_log_lines(const std::filesystem::path&, std::span<const std::string>) {
  return fail("not built yet");
}

}  // namespace orv::memory_flush
