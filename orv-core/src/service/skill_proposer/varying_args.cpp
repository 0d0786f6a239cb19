// Varying argument detection; see varying_args.h.
#include "skill_proposer/varying_args.h"

#include <algorithm>
#include <array>

#include "skill_proposer/time_rules.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

using nlohmann::json;

// Finds which arguments of a repeated ask changed between runs, and names the placeholders for
// them. varying_arguments pairs each changing step with an earlier call of the same tool, filters
// argument names through this table, and compares values with same_value. slot_var_name and
// is_query_like_arg work on a name alone. Entries must be lower case, because names are lowered
// before the lookup.
constexpr std::array<std::string_view, 20> kSlotNames = {
    "to",      "cc",     "bcc",     "recipient", "recipients", "email",  "emails",
    "user",    "user_id", "address", "channel",   "channel_id", "chat_id", "phone",
    "number",  "amount", "price",   "quantity",  "attendees",  "target"};

// Entries must be lower case here too. Lowering removes capitals but adds no underscore, so
// "searchQuery" is matched by "searchquery" and "search_query" needs its own entry.
constexpr std::array<std::string_view, 14> kQueryNames = {
    "q",      "query",   "text",    "term",     "body",     "topic",       "search",
    "prompt", "message", "keyword", "keywords", "question", "searchquery", "search_query"};


// The kinds of JSON number a recorded value can hold: an integer 5 and a
// floating 5.0 are different values here.
enum class NumberKind { NonNegative, Negative, Floating };

// Expects a number. A signed integer holding 5 and an unsigned 5 both come out as NonNegative, so
// the way an integer was stored does not make it look changed.
NumberKind number_kind(const json& v) {
  if (v.is_number_float()) return NumberKind::Floating;
  if (v.is_number_unsigned()) return NumberKind::NonNegative;
  return v.get<std::int64_t>() < 0 ? NumberKind::Negative : NumberKind::NonNegative;
}

bool same_value(const json& a, const json& b);

// Comparing kinds first keeps 5 apart from 5.0 and lets each pair be read in a type that fits
// both. Non-negative values are read as unsigned, which also covers those above the signed 64-bit
// maximum.
bool same_number(const json& a, const json& b) {
  const NumberKind kind = number_kind(a);
  if (kind != number_kind(b)) return false;
  switch (kind) {
    case NumberKind::Floating:
      return a.get<double>() == b.get<double>();
    case NumberKind::Negative:
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    case NumberKind::NonNegative:
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  return false;
}

bool same_value(const json& a, const json& b) {
  // Must come before the type check: the library gives signed and unsigned integers different
  // types, so equal values could be rejected there.
  if (a.is_number() && b.is_number()) return same_number(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each member of `a` in `b` is enough to show that `b` has no extra
    // ones.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !same_value(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;  // null, boolean, text
}

}  // namespace

bool is_slot_name(std::string_view name) {
  return std::ranges::find(kSlotNames, util::ascii_lower(name)) != kSlotNames.end();
}

std::vector<SlotArgument> varying_arguments(std::span<const TrajectoryStep> current,
                                            std::span<const TrajectoryStep> earlier) {
  std::vector<SlotArgument> slots;
  // Without an earlier run there is nothing to compare, so no argument is reported as varying.
  if (earlier.empty()) return slots;
  for (const TrajectoryStep& step : current) {
    if (is_read_only_tool(step.tool)) continue;
    const auto match = std::ranges::find_if(earlier, [&](const TrajectoryStep& e) {
      return e.server == step.server && e.tool == step.tool;
    });
    if (match == earlier.end()) continue;
    if (!step.args.is_object() || !match->args.is_object()) continue;
    // The object's members come in byte order of their names.
    for (auto it = step.args.begin(); it != step.args.end(); ++it) {
      if (!is_slot_name(it.key())) continue;
      const auto before = match->args.find(it.key());
      // A name absent from the earlier step counts as varying. Names found only in the earlier
      // step are not reported, since the loop walks the current arguments.
      if (before == match->args.end() || !same_value(it.value(), *before))
        slots.push_back({step.server, step.tool, it.key()});
    }
  }
  return slots;
}

std::string slot_var_name(std::string_view arg) {
  std::string name = "SLOT_";
  // For "café" the last letter is two bytes, C3 A9: C3 adds "_" and sets this flag, then A9 adds
  // nothing, giving "SLOT_CAF_". A continuation byte with no lead byte before it still gets its
  // own "_".
  bool in_sequence = false;  // after the lead byte of a UTF-8 character
  for (const char c : arg) {
    const auto byte = static_cast<unsigned char>(c);
    const bool continuation = (byte & 0xC0) == 0x80;
    if (byte >= 'a' && byte <= 'z') {
      name += static_cast<char>(byte - 'a' + 'A');
    } else if ((byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) {
      name += c;
    } else if (!(continuation && in_sequence)) {
      // One "_" per character: the continuation bytes of a UTF-8 sequence
      // add none.
      name += '_';
    }
    in_sequence = byte >= 0x80;
  }
  return name;
}

bool is_query_like_arg(const SlotArgument& a) {
  return std::ranges::find(kQueryNames, util::to_lower(a.arg)) != kQueryNames.end();
}

}  // namespace orv::skill_proposer
