// Loading arms, the listing and the comparison run of `replay-arms`.
#include "replay/arms_command.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "config/memory_config.h"
#include "db/core_path.h"
#include "db/database.h"
#include "project/output.h"
#include "replay/arm_error.h"
#include "replay/arms_report.h"
#include "replay/gates.h"
#include "replay/text_rules.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::replay::arms {
namespace {

namespace fs = std::filesystem;

// Loads the arms a project defines, lists them, or runs the shipped memory block against one of
// them. run_command ties it together: it loads the arms first, and without `run` it prints the
// listing and stops before any database or provider is involved. A run then finds the chosen arm,
// opens the database, passes the opt-in gates, selects turns, drops automated ones and hands the
// rest to run_arms. The names folded here stay out of the loaded files because "none" is built in
// and "orv" stands for the block that shipped.
bool reserved_name(std::string_view stem) {
  const std::string folded = util::ascii_lower(stem);
  return folded == "orv" || folded == "readme" || folded == "none";
}

// Trims as substitute does, so the size is that of the text a run would insert. Blank means
// "none", as load_arms drops blank files.
std::string describe(const ReplayArm& arm) {
  const std::string_view block = util::trim(arm.block);
  return block.empty() ? std::string("amnesia") : fmt::format("{} chars", block.size());
}

}  // namespace

fs::path arms_folder(const fs::path& root) { return root / ".orv" / "replay-arms"; }

Result<std::vector<ReplayArm>> load_arms(const fs::path& root) {
  // "none" goes in before the files and outside the sort, so it stays first.
  std::vector<ReplayArm> arms{{"none", ""}};
  const fs::path folder = arms_folder(root);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return arms;
  std::vector<ReplayArm> files;
  // The error_code form of increment does not throw; if a step fails, the arms read so far are
  // kept.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    // The match is exact, so "a.MD" is not an arm.
    if (path.extension().string() != ".md") continue;
    const std::string stem = path.stem().string();
    // Checked before reading, so an unreadable README.md cannot fail the load.
    if (!util::is_valid_utf8(stem) || reserved_name(stem)) continue;
    auto text = util::read_file(path);
    if (!text) return fail(text.error().context("read " + path.string()));
    // Bad bytes in the content fail the whole load, while a bad file name is merely skipped above.
    if (!util::is_valid_utf8(*text)) return fail(Error("stream did not contain valid UTF-8").context("read " + path.string()));
    // A blank arm would produce the same requests as "none".
    if (util::trim(*text).empty()) continue;
    files.push_back({stem, std::move(*text)});
  }
  // Directory order is unspecified; sorting keeps the listing stable.
  std::sort(files.begin(), files.end(), [](const ReplayArm& a, const ReplayArm& b) { return a.name < b.name; });
  arms.insert(arms.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  return arms;
}

std::string render_listing(const fs::path& folder, const std::vector<ReplayArm>& arms) {
  const std::string where = folder.string();
  std::string out = fmt::format("arms available (from {}):\n", where);
  for (const ReplayArm& arm : arms) out += fmt::format("  {:<10} {}\n", arm.name, describe(arm));
  // "orv" is written by hand because load_arms does not return it: its block differs from turn to
  // turn.
  out += "\norv      read from the turn log per turn (the block that actually shipped)\n";
  out += "\nTo add the comparison a buyer actually makes, paste the vendor's saved-memory\n";
  out += fmt::format("list into {}/chatgpt.md (or claude.md).\n", where);
  out += "A ChatGPT export ZIP will NOT do — it carries conversations only, no memory list.\n";
  out += "\nThen: ORV_REPLAY_ENABLED=1 orv-core replay-arms --run --against chatgpt\n";
  return out;
}

Status run_command(const fs::path& root, std::string_view against, bool run, std::size_t limit, bool json) {
  auto arms = load_arms(root);
  if (!arms) return fail(arms.error());
  if (!run) {
    project::print_text(render_listing(arms_folder(root), *arms));
    return {};
  }
  // The name must match exactly. "orv" is reserved and so not among the loaded arms, which makes
  // asking for it end in the missing-arm error.
  const auto chosen = std::find_if(arms->begin(), arms->end(), [&](const ReplayArm& a) { return a.name == against; });
  if (chosen == arms->end()) return fail(missing_arm_error(root, against));

  auto opened = db::Database::new_(db::core_db_path(root).string());
  if (!opened) return fail(opened.error().context("open orv-core.db"));
  // `db` refers into `opened`, which has to stay alive until the turns are read.
  db::Database& db = **opened;

  const auto config = load_config();
  const std::string provider = provider_name(config);
  if (!replay_enabled()) {
    project::print_line("declined: ORV_REPLAY_ENABLED is not 1 — this is opt-in");
    // Declining is an ordinary outcome: the reason is printed and the status is success.
    return {};
  }
  // A local provider needs only the first opt-in; a hosted one needs both.
  if (!is_local_provider(provider) && !hosted_allowed()) {
    project::print_line(fmt::format(
        "declined: `{}` is a hosted API and ORV_REPLAY_HOSTED is not 1 — a pair costs FOUR calls per turn ({} for "
        "{} turns — two answers and a judge run in both orders), billed to your account",
        provider, 4 * static_cast<unsigned long long>(limit), limit));
    return {};
  }
  // eligible_turns multiplies the limit by 4, so a cap of an eighth of the 64-bit maximum leaves
  // that product in range.
  const auto turn_limit = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max() / 8));
  auto turns = eligible_turns(db, turn_limit);
  if (!turns) return fail(turns.error());
  // Automated turns are dropped after the limit was applied, so a run may cover fewer turns than
  // asked for.
  const ArmsReport report = run_arms(drop_automated_turns(db, std::move(*turns)), shipped_arm(), *chosen, provider, config);
  if (json) {
    project::print_line(report_json(report));
    return {};
  }
  project::print_text(render_report(report, chosen->name) + "\n" + position_diagnostic(report, chosen->name));
  return {};
}

}  // namespace orv::replay::arms
