// Handler of `builds`: the installed builds, widened by what the daemon
// reports about the running ones and by the declared processes, as text or
// JSON; exits 1 when builds disagree or a declared process is dead while the
// daemon answers.
#include "cli/commands/reports.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_identity/build_identity.h"
#include "build_survey/build_survey.h"
#include "cli/dispatch.h"
#include "process_registry/process_registry.h"
#include "process_registry/report.h"
#include "project/output.h"
#include "runtime_status/daemon_query.h"

namespace orv::cli::cmd {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The daemon's hints about builds, as it words them.
void add_daemon_hints(const json& running, std::vector<std::string>& hints) {
  const auto it = running.find("hints");
  if (it == running.end() || !it->is_array()) return;
  for (const json& hint : *it) {
    if (!hint.is_string()) continue;
    const auto& text = hint.get_ref<const std::string&>();
    if (text.find("build") != std::string::npos || text.find("DEBUG") != std::string::npos) {
      hints.push_back(text);
    }
  }
}


std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

orv::Status handle(const Builds& command, DispatchContext& context) {
  const fs::path root = context.root.path;
  auto survey = build_survey::collect(root);
  const auto reply = runtime_status::query_daemon(root / ".orv" / "daemon.sock");
  // A reply that is not an object says nothing about what runs.
  const std::optional<json> running = reply && reply->is_object() ? reply : std::nullopt;

  // The survey's own hints count, and so do the daemon's build hints; the
  // mismatch notices are shown but never counted.
  if (running) add_daemon_hints(*running, survey.hints);
  const std::size_t disagreements = survey.hints.size();
  if (running) {
    for (auto& notice : runtime_status::build_mismatch_notice(build_identity::current(),
                                                              runtime_status::daemon_build(*running))) {
      survey.hints.push_back(std::move(notice));
    }
  }
  const auto registry = process_registry::load(root);

  if (command.json) {
    json out = build_survey::to_json(survey);
    out["running"] = reply ? *reply : json(nullptr);
    out["this_process"] = build_identity::current().to_json();
    if (registry) out["processes"] = process_registry::report_json(root, *registry);
    project::print_line(out.dump(2, ' ', false, json::error_handler_t::replace));
  } else {
    project::print_text(build_survey::print(survey));
    project::print_text(process_registry::print_report(root));
    if (!running) {
      project::print_text(
          "\n(the daemon is not answering, so nothing here describes what is actually running)\n");
    }
  }

  // Dead processes say something only when the daemon answers as well.
  std::vector<std::string> dead;
  if (registry && running) dead = process_registry::dead_or_lying(registry, root).value_or(dead);
  if (disagreements == 0 && dead.empty()) return {};
  project::flush_stdout();
  if (disagreements > 0) {
    project::print_error_text(fmt::format("builds: {} build disagreement(s)\n", disagreements));
  }
  if (!dead.empty()) {
    project::print_error_text(fmt::format("builds: process(es) dead or lying: {}\n", joined(dead)));
  }
  std::exit(1);
}

}  // namespace orv::cli::cmd
