// The attention report's section rank.
#include "heartbeat/attention_section.h"

#include "heartbeat/attention_rank.h"

namespace orv::heartbeat::attention {

int section_rank(std::string_view section) { return attention_rank(section); }

}  // namespace orv::heartbeat::attention
