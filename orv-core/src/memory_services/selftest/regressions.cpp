// The self-test's misses file; see regressions.h.
#include "selftest/regressions.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "config/json_record.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::mem_health {

std::filesystem::path regressions_path(const std::filesystem::path& project_root) {
  return project_root / ".orv" / "health-regressions.json";
}

std::vector<Regression> read_regressions(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  if (!text) return {};
  // The array is read as a whole: one record that lacks a field makes the result empty, not just
  // one record shorter.
  auto list = config::json_record::read_text<std::vector<Regression>>(*text);
  if (!list) return {};
  return std::move(*list);
}

std::size_t merge_regressions(std::vector<Regression>& list, const std::vector<Regression>& added,
                              std::size_t cap) {
  std::size_t appended = 0;
  for (const Regression& record : added) {
    const std::string query = util::to_lower(record.query);
    // Checked against the list as it grows, so two added records that differ only in case, such as
    // "Q" and "q" under one id, give a single entry.
    const bool known = std::ranges::any_of(list, [&](const Regression& r) {
      return r.id == record.id && util::to_lower(r.query) == query;
    });
    if (known) continue;
    list.push_back(record);
    ++appended;
  }
  // With 201 records and a cap of 200, one is removed: the earliest recovered one, or index 0 if
  // none is recovered. New records can be evicted too, so the returned count is of records
  // appended, not of those that remain.
  while (list.size() > cap) {
    const auto recovered = std::ranges::find_if(list, &Regression::recovered);
    list.erase(recovered != list.end() ? recovered : list.begin());
  }
  return appended;
}

Status write_regressions(const std::filesystem::path& path, const std::vector<Regression>& list) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::string text;
  // dump throws when a string is not valid UTF-8. Catching it here turns that into a failed Status
  // before the file on disk is touched.
  try {
    text = config::json_record::to_json(list).dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("serialising the regressions: ") + e.what());
  }
  return util::write_file_atomically(path, text);
}

}  // namespace orv::mem_health
