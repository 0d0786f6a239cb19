// skill audit.
#include "skill_commands/audit.h"

#include <fmt/format.h>

#include <optional>

#include "skill_commands/cache_actions.h"
#include "skill_commands/trigger_sync.h"
#include "skill_commands/validate.h"

namespace orv::skill_commands {

Status audit(db::Database& db, const std::filesystem::path& skills_root, const TextSink& out) {
  // A check's own error is reported; only the sink's ends the audit, so the
  // checks write through a sink that remembers its first failure.
  std::optional<Error> sink_error;
  const TextSink watched = [&](std::string_view text) -> Status {
    Status s = out(text);
    if (!s && !sink_error) sink_error = s.error();
    return s;
  };
  const auto run = [&](std::string_view label, const Status& result, bool& ok) -> Status {
    if (sink_error) return fail(*sink_error);
    ok = static_cast<bool>(result);
    if (ok) return {};
    return write_line(out, fmt::format("  {} failed: {}", label, result.error().chain()));
  };
  bool validated = false, synced = false, cached = false;

  if (auto s = out("=== skill audit ===\n\n[1/3] validate --all\n"); !s) return s;
  if (auto s = run("validate", validate(skills_root, std::nullopt, true, watched), validated); !s)
    return s;

  if (auto s = out("\n[2/3] sync --dry-run\n"); !s) return s;
  if (auto s = run("sync dry-run", sync_triggers(db, skills_root, true, watched), synced); !s)
    return s;

  if (auto s = out("\n[3/3] cache-actions (dry-run)\n"); !s) return s;
  if (auto s = run("cache-actions", cache_actions(skills_root, false, watched), cached); !s)
    return s;

  const auto verdict = [](bool ok) { return ok ? "OK" : "FAIL"; };
  if (auto s =
          out(fmt::format("\n=== summary ===\n  validate: {}\n  sync:     {}\n  cache:    {}\n",
                          verdict(validated), verdict(synced), verdict(cached)));
      !s)
    return s;
  if (!validated || !synced || !cached) return fail("audit found issues — see report above");
  return {};
}

}  // namespace orv::skill_commands
