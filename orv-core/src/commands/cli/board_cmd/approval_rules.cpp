// Delivery-target check and gate-argument splitting for the approval and
// subscription verbs.
#include "cli/board_cmd/approval_rules.h"

#include "util/text.h"

namespace orv::cli::board {

// Works on the argument text alone, so the verbs can run these rules before they open the board.
// The target check tries the channel form first, because only that form has a rule beyond its
// prefix.
Status check_delivery_target(std::string_view target) {
  constexpr std::string_view kChannel = "channel:";
  if (target.starts_with(kChannel)) {
    // "channel:telegram" leaves "telegram" and is refused; "channel:x:" leaves "x:" and passes.
    if (target.substr(kChannel.size()).find(':') == std::string_view::npos)
      return fail(Error("channel target needs 'channel:<platform>:<chat_id>[:thread_id]'"));
    return {};
  }
  for (std::string_view prefix : {"inapp:principal:", "webhook:http://", "webhook:https://"})
    if (target.starts_with(prefix)) return {};
  return fail(Error("invalid delivery_target '" + std::string(target) +
                    "' — supported prefixes: channel:<plat>:<id>, inapp:principal:<id>, webhook:http(s)://..."));
}

std::vector<std::string> gate_labels(std::string_view transitions) {
  std::vector<std::string> labels;
  std::string_view rest = util::trim(transitions);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view piece = util::trim(rest.substr(0, comma));
    if (!piece.empty()) labels.emplace_back(piece);
    // The last piece has no comma. Without this exit, npos + 1 wraps to 0, nothing is removed and
    // the loop never ends.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return labels;
}

}  // namespace orv::cli::board
