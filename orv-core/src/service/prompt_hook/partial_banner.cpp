// The PARTIAL notice; see partial_banner.h.
#include "prompt_hook/partial_banner.h"

#include <fmt/format.h>

namespace orv::prompt_hook {

std::string partial_recall_banner(std::string_view reason, bool some_shown) {
  std::string out = fmt::format("### orv Memory: PARTIAL (reason: {})\n", reason);
  // A search stopped by an interrupt meant for another one on its
  // connection ran out of retries, not of time: the notice says which.
  const std::string_view cause = reason == "interrupted" ? "Full memory search was cut short by an interrupt"
                                                         : "Full memory search did not finish in time";
  out += some_shown ? fmt::format("{}, so the memories above are a PARTIAL set: keyword matches, each verified by "
                                  "similarity. Memories that share no words with the prompt are missing.\n",
                                  cause)
                    : fmt::format("{}, so NO memories were injected. This is NOT the same as \"no relevant "
                                  "memories exist\".\n",
                                  cause);
  out +=
      "If this turn depends on saved context, re-query it: Bash `./orv-core mem search "
      "\"<topic>\" --json`, or orv-recall `search_memory` with {\"query\":\"<topic>\"}.\n\n";
  return out;
}

}  // namespace orv::prompt_hook
