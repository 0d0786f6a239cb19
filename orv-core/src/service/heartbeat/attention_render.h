// The heartbeat's attention report as markdown sections: "### Needs your
// attention" (findings, contradictions, stale plans), "### What you're
// working on" (capture sources) and "### What orv did for you" (automation
// runs), in that order and held to 2000 bytes, trimmed from the least
// important end. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "heartbeat/attention_gather.h"

namespace orv::heartbeat::attention {

// The sections, each a heading and "- " item lines joined by "\n" with no
// line end after the last; empty when there is nothing to show.
std::vector<std::string> render_attention(const AttentionInputs& inputs);

// `text` trimmed, line feeds turned into blanks, and past 120 characters
// (code points) cut to its first 119 followed by "…".
std::string clip_line(std::string_view text);

}  // namespace orv::heartbeat::attention
