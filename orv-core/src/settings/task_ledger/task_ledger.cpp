// Reading, keeping, rewriting and updating the task ledger.
#include "task_ledger/task_ledger.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "project/output.h"
#include "project/state_folder.h"
#include "task_ledger/item_title.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/private_dir.h"
#include "util/text.h"

namespace orv::task_ledger {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string utc_now(const char* format) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// Puts a second name on the unreadable file (or, where hard links are not
// possible, a copy), never replacing an earlier kept file. The ledger's own
// name is then free to be rewritten while the old bytes stay on disk.
Result<fs::path> keep_aside(const fs::path& file) {
  const std::string stem = file.filename().native() + ".unreadable-" + utc_now("%Y%m%dT%H%M%SZ");
  for (int n = 1; n < 1000; ++n) {
    const fs::path saved = file.parent_path() / (n == 1 ? stem : stem + "-" + std::to_string(n));
    if (::link(file.c_str(), saved.c_str()) == 0) return saved;
    if (errno == EEXIST) continue;
    std::error_code ec;
    if (fs::copy_file(file, saved, fs::copy_options::none, ec)) return saved;
    if (ec == std::errc::file_exists) continue;
    return fail(Error(ec.message()).context("keep unreadable ledger " + util::path_text(file)));
  }
  return fail(Error("too many kept copies").context("keep unreadable ledger " + util::path_text(file)));
}

// True when the title contains the whole query, or else each of its words.
bool matches(std::string_view title, std::string_view query) {
  if (title.find(query) != std::string_view::npos) return true;
  for (const auto word : split_white_space(query)) {
    if (title.find(word) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::string ledger_time() { return utc_now("%Y-%m-%dT%H:%M:%SZ"); }

std::pair<fs::path, fs::path> ledger_paths(const fs::path& folder) {
  return {folder / "task_ledger.json", folder / ".task_ledger.lock"};
}

TaskLedger TaskLedger::in_base(const fs::path& base) {
  auto [file, lock] = ledger_paths(base / ".orv" / "workspace");
  return {std::move(file), std::move(lock)};
}

Result<LedgerLock> acquire_lock(const TaskLedger& ledger) {
  process::PidLockOptions options;
  options.name = "task_ledger";
  options.log_prefix = "[ledger]";
  options.timeout = std::chrono::seconds(5);
  options.poll = std::chrono::milliseconds(50);
  options.stale_at = std::chrono::seconds(31);  // older than 30 whole seconds
  options.line_break = true;
  auto lock = process::acquire_pid_lock(ledger.lock, options);
  if (!lock) return fail(lock.error());
  return LedgerLock(std::move(*lock));
}

Status ensure_exists(const TaskLedger& ledger) {
  std::error_code ec;
  if (fs::symlink_status(ledger.file, ec).type() != fs::file_type::not_found && !ec) return {};
  // The ledger may be the first to need `.orv`, which also holds the
  // credential key: then it is made owner-only. A failure shows in the write.
  const fs::path folder = ledger.file.parent_path();
  if (folder.parent_path().filename() == ".orv") (void)project::create_state_folder(folder.parent_path().parent_path());
  fs::create_directories(folder, ec);
  auto created = util::create_file_atomically(ledger.file, kNewLedgerText);
  if (!created) return fail(created.error());
  return {};
}

Result<json> read_locked(const TaskLedger& ledger) {
  auto text = util::read_file(ledger.file);
  if (!text) return fail(text.error().context("read ledger " + util::path_text(ledger.file)));
  auto doc = util::parse_json(*text);
  if (doc && doc->is_object()) return doc;
  const std::string reason =
      doc ? fmt::format("the top level is {}, not an object", doc->type_name())
          : doc.error().message();
  auto saved = keep_aside(ledger.file);
  if (!saved) return fail(saved.error());
  project::print_error_text(fmt::format(
      "[ledger] {} is not a readable ledger ({}) \u2014 kept it as {}; starting from an empty "
      "ledger\n",
      util::path_text(ledger.file), reason, util::path_text(*saved)));
  return util::parse_json(kNewLedgerText);
}

std::string serialize(const json& document) {
  return document.dump(2, ' ', false, json::error_handler_t::replace);
}

Status write_locked(const TaskLedger& ledger, const json& document) {
  return util::write_file_atomically(ledger.file, serialize(document));
}

Result<std::size_t> update(const TaskLedger& ledger, std::string_view query) {
  if (auto made = ensure_exists(ledger); !made) return fail(made.error());
  std::vector<std::string> report;
  std::size_t marked = 0;
  {
    auto lock = acquire_lock(ledger);
    if (!lock) return fail(lock.error());
    auto doc = read_locked(ledger);
    if (!doc) return fail(doc.error());

    auto tasks = doc->find("tasks");
    if (tasks != doc->end() && tasks->is_array()) {
      for (auto& entry : *tasks) {
        // Only an object can be marked; anything else is left as it is.
        if (!entry.is_object()) continue;
        const auto text_it = entry.find("text");
        const std::string text =
            text_it != entry.end() && text_it->is_string() ? text_it->get<std::string>() : "";
        if (!matches(item_title(text), query)) continue;
        const auto status = entry.find("status");
        if (status != entry.end() && status->is_string() && *status == "done") continue;
        entry["status"] = "done";
        entry["completed_at"] = ledger_time();
        report.push_back("\u2705 Marked done: " + text);
        ++marked;
      }
    }
    if (marked > 0) {
      (*doc)["updated_at"] = ledger_time();
    } else {
      report.push_back(fmt::format("\u26a0\ufe0f  No open task matching '{}' found in ledger.", query));
      report.push_back("    Try: qo \"task list\" to see open tasks");
    }
    if (auto written = write_locked(ledger, *doc); !written) return fail(written.error());
  }
  // Printed once the ledger is written and the lock released: a reader that
  // has gone away ends the process on the spot, which must not leave the
  // lock behind or the change unwritten.
  for (const auto& line : report) project::print_line(line);
  return marked;
}

}  // namespace orv::task_ledger
