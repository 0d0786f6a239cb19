// One argument of one tool, named by server, tool and argument name: an
// argument whose value differs between runs of the same ask. As a slot the
// person gives it on each run ({{SLOT_...}}); as a topic variable its value
// becomes {{TOPIC}}.
#pragma once

#include <string>

namespace orv::skill_proposer {

struct SlotArgument {
  std::string server;
  std::string tool;
  std::string arg;
  friend bool operator==(const SlotArgument&, const SlotArgument&) = default;
  friend auto operator<=>(const SlotArgument&, const SlotArgument&) = default;
};

// The same triple as a topic variable of a recurring intent.
using TopicVar = SlotArgument;

}  // namespace orv::skill_proposer
