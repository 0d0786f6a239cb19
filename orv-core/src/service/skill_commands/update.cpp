// skill update: three-way merges of a fork with its catalogue upstream.
#include "skill_commands/update.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "process/bounded_run.h"
#include "skill_commands/catalog.h"
#include "skill_commands/fetch.h"
#include "skill_commands/forks.h"
#include "skill_commands/private_temp.h"
#include "skill_commands/trigger_sync.h"
#include "user_time/time_text.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::skill_commands {
namespace fs = std::filesystem;
namespace {

// The merged text is at most the three inputs together; past this the
// answer is refused rather than cut.
constexpr std::size_t kMergeOutputCap = std::size_t{64} << 20;

// Brings a fork up to the catalogue's current upstream text and moves its record along.
// update_fork checks the fork and its .fork.json, finds the index entry and hands each file to
// update_file, which keeps, adopts or merges it; merge_file does the merging through a child git.
// Outcomes gathers report lines and conflicted names across the files. Order matters: a local file
// is written before its baseline, and the record only after both files went through, so a failure
// part way leaves the old digest and the next run tries again.
Error system_error_at(std::string_view what, const fs::path& path, int err) {
  return Error(fmt::format("{} {}: {}", what, util::path_text(path), std::generic_category().message(err)));
}

// The error code overload turns a failed status query into false, so a path that can't be examined
// counts as missing.
bool file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// substr clamps the length, so a digest shorter than 16 characters comes back whole.
std::string first16(std::string_view text) { return std::string(text.substr(0, 16)); }

// Both callers come here with no baseline on disk. If a step after the first write fails, the
// local file stands without a baseline, and the next run adopts the upstream text again.
Status write_both(const fs::path& local, const fs::path& base, std::string_view text) {
  if (auto s = util::write_file_atomically(local, text); !s) return s;
  std::error_code ec;
  // create_directories answers false for a folder that already exists, so the error code decides
  // and not the return value.
  if (fs::create_directories(base.parent_path(), ec); ec)
    return fail(system_error_at("create", base.parent_path(), ec.value()));
  return util::write_file_atomically(base, text);
}

// Lines wait here until both files are done, while warnings go straight to the sink and so come
// first in the report. A conflicted file is entered in both lists.
struct Outcomes {
  std::vector<std::string> lines;
  std::vector<std::string> conflicted;
};

// One file of the fork against its upstream text (nothing when the fetch
// failed).
Status update_file(const fs::path& fork, std::string_view file, const std::optional<std::string>& upstream,
                   const MergeOptions& merge, Outcomes& outcomes, const TextSink& out) {
  const fs::path local = fork / file;
  const fs::path base = fork / ".fork-base" / file;
  const bool has_local = file_at(local);
  const bool has_base = file_at(base);
  // Without upstream text nothing is written, and local file and baseline stay as they are. A file
  // that is on disk in neither place, such as an actions.json the skill never had, is passed over
  // silently.
  if (!upstream) {
    if (has_local) return write_line(out, fmt::format("  ⚠ {} removed upstream — local copy kept", file));
    if (has_base) return write_line(out, fmt::format("  ⚠ {} deleted locally — kept removed", file));
    return {};
  }
  if (!has_local) {
    // A baseline without a local file means the file was once here and has been deleted, so it is
    // not brought back. The baseline stays, which makes the next update decide the same way.
    if (has_base) return write_line(out, fmt::format("  ⚠ {} deleted locally — kept removed", file));
    if (auto s = write_both(local, base, *upstream); !s) return s;
    outcomes.lines.push_back(fmt::format("{} (added from upstream)", file));
    return {};
  }
  if (!has_base) {
    // With no baseline there is no common ancestor to merge from, so the upstream text replaces
    // the local file whole, local edits included.
    if (auto s = write_both(local, base, *upstream); !s) return s;
    outcomes.lines.push_back(fmt::format("{} (no baseline — adopted upstream)", file));
    return {};
  }
  auto conflicts = merge_file(local, base, *upstream, file, merge);
  if (!conflicts) return fail(conflicts.error());
  if (*conflicts == 0) {
    outcomes.lines.push_back(fmt::format("{} (merged cleanly)", file));
  } else {
    outcomes.conflicted.emplace_back(file);
    outcomes.lines.push_back(fmt::format("{} ({} conflict block(s) — review and resolve)", file, *conflicts));
  }
  // The baseline advances even after conflicts, because the local file already holds these
  // upstream changes and a merge from the old baseline would bring them in again. It comes last
  // since merge_file still reads the old baseline.
  return util::write_file_atomically(base, *upstream);
}

}  // namespace

// Git reads `local` and `base` in place and prints the result because of -p, so `local` is
// untouched until exit code and output have been checked. `file_name` serves only the messages.
Result<int> merge_file(const fs::path& local, const fs::path& base, std::string_view upstream,
                       std::string_view file_name, const MergeOptions& options) {
  // Must stay in scope until git has ended, since the child reads the upstream text from this
  // folder.
  auto folder = PrivateTempFolder::create("ld4-merge-");
  if (!folder) return fail(folder.error());
  // The folder is this run's alone, so a fixed name is safe in it.
  const fs::path upstream_file = folder->path() / "upstream";
  if (auto s = util::write_file_atomically(upstream_file, upstream); !s) return fail(s.error());

  process::SpawnOptions spawn;
  // merge-file expects the current file, the base and the other file in this order; a swap would
  // merge against the wrong ancestor. The marker size must agree with the ten characters in
  // update_fork's closing hint.
  spawn.argv = {"git",
                "-c",
                "core.fsmonitor=false",
                "-c",
                "core.hooksPath=/dev/null",
                "merge-file",
                "-p",
                "--marker-size=10",
                util::path_text(local),
                util::path_text(base),
                util::path_text(upstream_file)};
  spawn.program = options.git;
  spawn.env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
  spawn.in = process::Stdio::null;
  spawn.register_child = true;
  spawn.die_with_parent = true;
  process::RunLimits limits;
  limits.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(options.time_limit);
  limits.stream_cap = kMergeOutputCap;
  auto run = process::run_bounded(std::move(spawn), limits);
  if (!run) return fail(run.error().context("git merge-file failed to spawn"));
  if (run->timed_out)
    return fail(fmt::format("git merge-file timed out after {}s on {}", options.time_limit.count(), file_name));
  // Git's own messages go to standard error even after a good merge, which keeps them out of the
  // report.
  if (!run->err.empty()) std::fputs(run->err.c_str(), stderr);
  // Exit 0 is a clean merge and 3 means three conflict blocks, both with usable output. Output
  // that lost bytes to the cap is refused too, as writing it would cut the local file short.
  const process::ExitStatus& status = run->status;
  // git answers -1 for a failure, which arrives as 255; only 1 to 127 count
  // conflict blocks.
  if (status.signal != 0 || status.code < 0 || status.code > 127 || run->out_dropped > 0)
    return fail(fmt::format("git merge-file unexpected exit on {}", file_name));
  if (auto s = util::write_file_atomically(local, run->out); !s) return fail(s.error());
  return status.code;
}

// Files written before a failure stay written, while .fork.json keeps its old digest; the next run
// therefore goes through both files again instead of stopping as up to date.
Status update_fork(db::Database& db, const fs::path& skills_root, std::string_view name, const TextSink& out,
                   const MergeOptions& merge) {
  if (auto s = check_skill_folder_name(name); !s) return s;
  const fs::path fork = skills_root / "forks" / name;
  std::error_code ec;
  if (!fs::is_directory(fork, ec)) return fail(fmt::format("no fork found at {}", util::path_text(fork)));
  const fs::path record_path = fork / ".fork.json";
  if (!file_at(record_path)) return fail(".fork.json missing — not an orv fork");
  auto record_text = util::read_file(record_path);
  if (!record_text) return fail(record_text.error());
  auto parsed_record = util::parse_json(*record_text);
  if (!parsed_record) return fail(parsed_record.error());
  nlohmann::json& record = *parsed_record;
  // A value of another type counts as missing: an upstream_id of 7 gives the same error as none at
  // all.
  const auto upstream_id = string_member(record, "upstream_id");
  if (!upstream_id) return fail(".fork.json missing upstream_id");
  const auto old_sha = string_member(record, "upstream_sha_at_fork");
  if (!old_sha) return fail(".fork.json missing upstream_sha_at_fork");

  auto index_text = fetch_text(cache_busted(catalog_url()));
  if (!index_text) return fail(index_text.error());
  auto index = util::parse_json(*index_text);
  if (!index) return fail(index.error());
  if (!index->is_object() || !index->contains("entries") || !(*index)["entries"].is_array())
    return fail("catalog index missing entries");
  const std::optional<nlohmann::json> entry = find_index_entry((*index)["entries"], *upstream_id);
  if (!entry) return fail(fmt::format("upstream_id '{}' no longer in catalog", *upstream_id));
  const auto new_sha = string_member(*entry, "sha256");
  if (!new_sha) return fail("entry missing sha256");
  // Equal digests end the run before either file is fetched, so local edits play no part in this
  // answer.
  if (*new_sha == *old_sha) return write_line(out, fmt::format("Already up to date (sha {})", first16(*new_sha)));
  if (auto s = write_line(out, fmt::format("Update available: {} → {}", first16(*old_sha), first16(*new_sha)));
      !s)
    return s;

  // From here on a refusal comes after the "Update available" line, which is already in the
  // report.
  const auto source = entry->find("source");
  if (source == entry->end() || !source->is_object()) return fail("entry missing source");
  const auto url = string_member(*source, "url");
  if (!url) return fail("source.url missing");
  const auto ref = string_member(*source, "ref");
  if (!ref) return fail("source.ref missing");
  const auto path_in_repo = string_member(*source, "path_in_repo");
  if (!path_in_repo) return fail("source.path_in_repo missing");
  auto base = github_raw_base(*url, *ref);
  if (!base) return fail(base.error());

  Outcomes outcomes;
  for (const std::string_view file : {"SKILL.md", "actions.json"}) {
    std::optional<std::string> upstream;
    // Any failure, the network's included, means the file is gone upstream.
    if (auto fetched = fetch_text(fmt::format("{}/{}/{}", *base, *path_in_repo, file))) upstream = std::move(*fetched);
    if (auto s = update_file(fork, file, upstream, merge, outcomes, out); !s) return s;
  }
  // Parts the warnings already written by update_file from the held-back outcome lines; it is
  // written even when there are neither.
  if (auto s = out("\n"); !s) return s;
  for (const std::string& line : outcomes.lines)
    if (auto s = write_line(out, fmt::format("  ✓ {}", line)); !s) return s;

  // The parsed record is changed in place, so its other members, such as forked_at, survive the
  // rewrite.
  record["upstream_sha_at_fork"] = *new_sha;
  record["last_updated_at"] = user_time::rfc3339_utc_text(std::chrono::system_clock::now());
  std::string record_out;
  // dump throws on text that is not valid UTF-8; catching it here turns that into an ordinary
  // error before the record file is touched.
  try {
    record_out = record.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (auto s = util::write_file_atomically(record_path, record_out); !s) return s;

  // Conflicts still count as success, and the record has moved, so a second run says "up to date"
  // rather than merging over the markers. The sync is left out because the front matter may hold
  // markers.
  if (!outcomes.conflicted.empty()) {
    return out(fmt::format("\n⚠ {} file(s) with conflicts: {}\n"
                           "  Search for `<<<<<<<<<<` markers, resolve, then re-run sync if frontmatter "
                           "changed.\n",
                           outcomes.conflicted.size(), fmt::join(outcomes.conflicted, ", ")));
  }
  // A sync error becomes the answer although files and record are already written; running the
  // update again would then stop at the equal digests.
  return sync_triggers(db, skills_root, false, out);
}

}  // namespace orv::skill_commands
