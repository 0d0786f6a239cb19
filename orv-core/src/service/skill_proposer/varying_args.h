// The arguments that change between two runs of the same ask (an addressee,
// a channel, an amount): the drafted skill asks for them on each run instead
// of replaying the old value.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skill_proposer/slot_argument.h"
#include "skill_proposer/trajectories.h"

namespace orv::skill_proposer {

// For each changing step of `current`, in order, compared with the first step
// of `earlier` of the same server and tool: its slot-named arguments (to,
// channel, amount, ...; names matched ignoring ASCII case) whose value is
// missing under the same name in the earlier step or differs as JSON there
// (5 and 5.0 differ). Read-only steps and steps without object arguments add
// nothing; the same argument may come twice.
std::vector<SlotArgument> varying_arguments(std::span<const TrajectoryStep> current,
                                            std::span<const TrajectoryStep> earlier);
// Whether an argument name (ASCII case ignored) names an addressee, a
// place or an amount: to, cc, bcc, recipient(s), email(s), user, user_id,
// address, channel, channel_id, chat_id, phone, number, amount, price,
// quantity, attendees, target.
bool is_slot_name(std::string_view name);
// The placeholder name of an argument: "SLOT_" then the name with ASCII
// letters upper-cased and every other character (one per character, however
// many bytes) written "_": "channel-id" gives "SLOT_CHANNEL_ID".
std::string slot_var_name(std::string_view arg);
// Whether the argument's name, lower-cased by the Unicode tables, is one of
// the names of free text a person searches for ("q", "query", "topic", ...).
// Server and tool are not looked at.
bool is_query_like_arg(const SlotArgument& a);

}  // namespace orv::skill_proposer
