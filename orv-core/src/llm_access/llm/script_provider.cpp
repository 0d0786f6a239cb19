// The script provider: the configured command under `sh -c`, one JSON
// request on its input, its output the reply.
#include "llm/script_provider.h"

#include <fmt/format.h>

#include "config/home_paths.h"
#include "config/memory_config.h"
#include "llm/child_wait.h"
#include "process/spawn.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::llm {
namespace {

std::string first_line(std::string_view text) {
  std::string_view rest = util::trim(text);
  return std::string(util::trim(util::next_line(rest)));
}

}  // namespace

Reply script_complete(const MemoryConfig& config, const ProviderRequest& request) {
  if (!config.extraction || !config.extraction->script)
    return fail("extraction.script.command not configured");

  nlohmann::json body = {{"prompt", util::to_valid_utf8(request.prompt)}, {"system", nullptr}};
  if (request.system) body["system"] = util::to_valid_utf8(*request.system);
  std::string input = body.dump();

  std::string command;
  const std::string home = config::home_text().value_or("");
  for (char c : config.extraction->script->command) {
    if (c == '~')
      command += home;
    else
      command += c;
  }

  process::SpawnOptions options;
  options.argv = {"sh", "-c", command};
  options.env = {{"ORV_HOOK_SUPPRESS", "1"}};
  options.in = options.out = options.err = process::Stdio::pipe;
  options.register_child = true;
  auto child = process::spawn(options);
  if (!child) return fail(child.error().chain());

  const std::uint64_t limit = request.timeout_secs;
  auto outcome =
      wait_child_output(std::move(*child), std::move(input), std::chrono::seconds(limit));
  if (!outcome) return fail(fmt::format("script timed out after {}s", limit));
  if (!*outcome) return fail(fmt::format("script wait error: {}", outcome->error().chain()));

  const process::Output& done = **outcome;
  std::string out = util::to_valid_utf8(done.out);
  if (!done.status.success()) {
    std::string detail = first_line(util::to_valid_utf8(done.err));
    if (detail.empty()) detail = first_line(out);
    return fail(fmt::format("script exited with status {}: {}", done.status.code, detail));
  }
  return out;
}

}  // namespace orv::llm
