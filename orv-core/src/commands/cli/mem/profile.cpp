// `mem profile`; see profile.h.
#include "cli/mem/profile.h"

#include <fmt/format.h>

#include <ostream>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory_render/profile_store.h"
#include "memory_render/reflection.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {

namespace {

// Prints the stored identity profile, or runs a new reflection and prints its result, as plain
// text or as JSON. The entry function opens the database and keeps it open while one of the two
// helpers works on it; both send their JSON through this printer. It replaces bytes that are not
// valid UTF-8, where the library's default would throw.
void print_pretty(std::ostream& out, const nlohmann::json& answer) {
  out << answer.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

Status show_stored(db::Database& memory_db, bool json, std::ostream& out) {
  const auto stored = memory::reflection::load_profile(memory_db);
  if (json) {
    // This one-key object is the answer when nothing is stored; otherwise the assignment below
    // replaces it whole.
    nlohmann::json answer{{"profile", ""}};
    if (stored)
      answer = {{"fact_count", stored->fact_count}, {"profile", stored->profile}, {"updated_at", stored->updated_at}};
    print_pretty(out, answer);
  } else {
    out << (stored ? stored->profile : std::string("(no profile yet — run `mem profile --regenerate`)")) << '\n';
  }
  return {};
}

Status regenerate_profile(db::Database& memory_db, bool json, std::ostream& out, std::ostream& err) {
  auto loaded = config::memory_config::MemoryConfig::load();
  // A configuration that fails to load is no error here: its message is dropped and the defaults
  // are used.
  const config::memory_config::MemoryConfig config =
      loaded ? *std::move(loaded) : config::memory_config::MemoryConfig{};
  auto outcome = memory::reflection::reflect_profile(memory_db, config);
  if (json) {
    if (!outcome)
      print_pretty(out, {{"error", outcome.error().message()}, {"regenerated", false}});
    else
      print_pretty(out, {{"fact_count", outcome->fact_count},
                         {"profile", outcome->profile},
                         {"regenerated", true},
                         {"source_count", outcome->source_count}});
    // A failed reflection also returns success in this mode, so a caller has to read "regenerated"
    // and not the exit status.
    return {};
  }
  if (!outcome) return fail(outcome.error());
  // JSON output has returned by now, so a blank profile is replaced by the notice in plain text
  // only.
  if (util::trim(outcome->profile).empty()) {
    out << "(reflection produced no profile — is there any memory yet?)\n";
    return {};
  }
  out << outcome->profile << '\n';
  // The counts go to the second stream so that the first carries nothing but the profile text.
  err << fmt::format("[profile] regenerated: {} fact(s) from {} source(s)\n", outcome->fact_count,
                     outcome->source_count);
  return {};
}

}  // namespace

Status profile(const std::filesystem::path& memory_db, bool regenerate, bool json, std::ostream& out,
               std::ostream& err) {
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  return regenerate ? regenerate_profile(**db, json, out, err) : show_stored(**db, json, out);
}

}  // namespace orv::cli::mem
