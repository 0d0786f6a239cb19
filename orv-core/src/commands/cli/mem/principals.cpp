// `mem principal-facts`, `mem principal-apply`, `mem principal-delete`; see
// principals.h.
#include "cli/mem/principals.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>

#include "cli/mem/memory_files.h"
#include "cli/shared_routines.h"
#include "cli/text_arg.h"
#include "config/json_record.h"
#include "db/database.h"
#include "project/output.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
namespace imp = memory::import::principal;

struct SourceFacts {
  std::string name{};
  bool seed = false;
  fs::file_time_type modified{};
  std::vector<std::string> facts{};
};

// A file name that stays inside the folder: no separator of either kind,
// no "..".
bool plain_file_name(std::string_view file) {
  return !file.empty() && file.find('/') == std::string_view::npos &&
         file.find('\\') == std::string_view::npos && file.find("..") == std::string_view::npos;
}

// The bullet facts of a source file's text, in file order.
std::vector<std::string> bullet_facts(std::string_view text) {
  std::vector<std::string> facts;
  while (!text.empty()) {
    const std::string_view line = util::next_line(text);
    if (!line.starts_with("- ")) continue;
    const std::string_view fact = util::trim(line.substr(2));
    if (!fact.empty()) facts.emplace_back(fact);
  }
  return facts;
}

// The source's facts, or none when its file is unsafe, no regular file or
// unreadable.
std::optional<SourceFacts> read_source(const fs::path& folder, const std::string& name,
                                       const imp::SourceEntry& entry) {
  if (!plain_file_name(entry.file)) return std::nullopt;
  const fs::path path = folder / entry.file;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  auto text = util::read_file(path);
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  SourceFacts source{.name = name, .seed = name.size() > 4 && name.starts_with("seed:")};
  source.modified = fs::last_write_time(path, ec);
  if (ec) source.modified = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{});
  source.facts = bullet_facts(*text);
  return source;
}

}  // namespace

Result<std::vector<imp::PrincipalFactRow>> principal_facts(const fs::path& workspace,
                                                           std::string_view principal) {
  auto who = parse_member_principal(principal);
  if (!who) return std::unexpected(who.error());
  if (who->kind != imp::WritablePrincipal::Kind::Member) {
    return fail(fmt::format(
        "principal-facts lists a member principal only (principal:member:<hub>:<m_\u2026>), not {}",
        principal));
  }
  auto sources = imp::load_sources(workspace, who->id);
  if (!sources) return std::unexpected(sources.error());
  const fs::path folder = workspace / *imp::principal_label(who->id);

  std::vector<SourceFacts> read;
  for (const auto& [name, entry] : *sources) {
    if (auto source = read_source(folder, name, entry)) read.push_back(*std::move(source));
  }
  std::stable_sort(read.begin(), read.end(), [](const SourceFacts& a, const SourceFacts& b) {
    if (a.seed != b.seed) return a.seed;
    if (a.modified != b.modified) return a.modified < b.modified;
    return a.name < b.name;
  });

  std::vector<imp::PrincipalFactRow> rows;
  std::size_t seed_rows = 0;
  for (const SourceFacts& source : read) {
    for (const std::string& fact : source.facts) {
      const bool seen = std::any_of(rows.begin(), rows.end(),
                                    [&](const imp::PrincipalFactRow& row) { return row.text == fact; });
      if (seen) continue;
      rows.push_back({source.name, fact});
      if (source.seed) ++seed_rows;
    }
  }
  if (rows.size() > kMaxPrincipalFacts) {
    // The seed facts lead; the others keep their newest end.
    const std::size_t keep_seed = std::min(seed_rows, kMaxPrincipalFacts);
    const std::size_t keep_tail = kMaxPrincipalFacts - keep_seed;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(keep_seed),
               rows.end() - static_cast<std::ptrdiff_t>(keep_tail));
  }
  return rows;
}

Result<imp::ApplyOutcome> principal_apply(bool stdin_json, const fs::path& memory_db) {
  if (!stdin_json) return fail("mem principal-apply reads its batch from stdin: pass --stdin-json");
  auto input = read_text_arg("-");
  if (!input) return std::unexpected(input.error());
  auto request = config::json_record::read_text<imp::ApplyRequest>(*input);
  if (!request) return std::unexpected(request.error());
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return std::unexpected(db.error());
  auto who = parse_member_principal(request->principal);
  if (!who) return std::unexpected(who.error());
  return imp::apply_facts(**db, workspace_root_from_config(), *who, *request);
}

Result<std::int64_t> principal_delete(const Result<std::shared_ptr<db::Database>>& opened,
                                      const fs::path& workspace, std::string_view principal) {
  if (!opened) return std::unexpected(opened.error());
  auto who = parse_member_principal(principal);
  if (!who) return std::unexpected(who.error());
  return imp::delete_member(**opened, workspace, *who);
}

std::string principal_failure_line(const Error& error) {
  return nlohmann::json{{"error", error.chain()}, {"ok", false}}.dump(
             -1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

void answer_principal_failure(const Error& error) {
  project::print_text(principal_failure_line(error));
  project::flush_stdout();
  std::exit(1);
}

}  // namespace orv::cli::mem
