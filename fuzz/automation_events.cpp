// Fuzz target: arbitrary bytes as a trigger tool's output, read into events
// with and without an id path (the input's first line), and as an action
// template rendered against a context built from the same output. Beyond
// the sanitizers' checks it holds the promises of extraction: it never
// fails, always yields at least one event, gives the same ids for the same
// output, and a hashed id is "hash:" and 16 lower-case hex digits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "automations/extract_events.h"
#include "automations/templates.h"
#include "reply_check.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace {

namespace au = orv::automations;
using orv::fuzz::broken;

void check_ids(const au::ExtractedEvents& x, std::string_view input) {
  if (x.events.empty()) broken("no event", input);
  for (const auto& e : x.events) {
    if (!e.id.starts_with("hash:")) continue;
    if (e.id.size() != 21) broken("hash id length", e.id);
    for (char c : std::string_view(e.id).substr(5))
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) broken("hash id digit", e.id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto first = au::extract_events(input, std::nullopt);
  check_ids(first, input);
  const auto again = au::extract_events(input, std::nullopt);
  if (again.events.size() != first.events.size()) broken("unstable extraction", input);
  for (std::size_t i = 0; i < first.events.size(); ++i)
    if (again.events[i].id != first.events[i].id) broken("unstable id", input);

  const std::string path(input.substr(0, input.find('\n')));
  check_ids(au::extract_events(input, path), input);

  const nlohmann::json context = au::trigger_context(first.events.front().event);
  (void)au::render_template(input, context);
  (void)au::render_json_templates(nlohmann::json(orv::util::to_valid_utf8(input)), context);
  (void)au::render_json_templates(first.unwrapped, context);
  return 0;
}
