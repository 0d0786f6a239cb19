// The members, opened changes and facts of a circle batch, as
// `mem circle-apply --stdin-json` reads them from standard input (the
// batch's `members` and `deltas` lists, and the `fact` of a delta). Read from
// the JSON text with config::json_record; a fact is written with fact_json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orv::memory::import::circle {

struct Member {
  static constexpr std::string_view kName = "Member";
  static constexpr bool kStrictArray = true;
  std::string user_id;
  std::string name;
  std::string role;
  bool removed = false;
  void fields(auto& f) {
    f.required("user_id", user_id);
    f("name", name);
    f("role", role);
    f("removed", removed);
  }
  friend bool operator==(const Member&, const Member&) = default;
};

// The fact a delta carries. Keys are matched by name, so writers may order
// them as they like; the array form follows this order.
struct Fact {
  static constexpr std::string_view kName = "Fact";
  static constexpr bool kStrictArray = true;
  std::string id;
  std::string text;
  std::optional<std::string> tag;
  std::optional<std::string> said_by;
  void fields(auto& f) {
    f.required("id", id);
    f.required("text", text);
    f("tag", tag);
    f("said_by", said_by);
  }
  friend bool operator==(const Fact&, const Fact&) = default;
};

struct Delta {
  static constexpr std::string_view kName = "Delta";
  static constexpr bool kStrictArray = true;
  std::uint32_t v = 1;
  std::string id;
  std::int64_t seq = 0;
  std::uint32_t epoch = 1;
  std::string op;
  std::int64_t at = 0;
  std::string contributor;
  std::optional<Fact> fact;
  std::optional<std::string> target;
  void fields(auto& f) {
    f("v", v);
    f.required("id", id);
    f("seq", seq);
    f("epoch", epoch);
    f.required("op", op);
    f("at", at);
    f("contributor", contributor);
    f("fact", fact);
    f("target", target);
  }
  friend bool operator==(const Delta&, const Delta&) = default;
};

// The fact as a JSON object: "id", "text", then "tag" and "said_by" when
// present, in this order; an absent one is left out, not written as null.
nlohmann::ordered_json fact_json(const Fact& fact);

}  // namespace orv::memory::import::circle
