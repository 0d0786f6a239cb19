// The circle batch that `mem circle-apply --stdin-json` reads, the circle's
// ledger file `memory/imports/circle/<id>/ledger.json`, their written forms,
// and the admission checks a batch passes before anything is changed.
//
// Pure functions over values; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "memory/import/circle_records.h"
#include "util/error.h"

namespace orv::memory::import::circle {

// The circle format version this build applies; 0 passes too.
inline constexpr std::uint32_t kSupportedFormat = 1;

// One batch of opened deltas for one circle, as the gateway's circle sync
// hands it over.
struct ApplyRequest {
  static constexpr std::string_view kName = "ApplyRequest";
  static constexpr bool kStrictArray = true;
  std::uint32_t v = 1;
  std::string circle_id;
  std::string name;
  std::string founder_user_id;
  std::uint32_t epoch = 1;
  std::vector<Member> members;
  std::vector<Delta> deltas;  // in the sender's order
  void fields(auto& f) {
    f("v", v);
    f.required("circle_id", circle_id);
    f("name", name);
    f("founder_user_id", founder_user_id);
    f("epoch", epoch);
    f("members", members);
    f("deltas", deltas);
  }
  // The whole text (object or array form); the error carries the place.
  static Result<ApplyRequest> from_json(std::string_view text);
  friend bool operator==(const ApplyRequest&, const ApplyRequest&) = default;
};

// Every delta accepted for one circle, keyed by delta id. Read from the
// object keyed by id that the circle commands write, or from a plain array
// of deltas (keyed by each delta's `id`; of two deltas with one id the first
// is kept).
struct Ledger {
  std::uint32_t v = 1;
  std::string circle_id;
  std::map<std::string, Delta> deltas;
  // The bytes of a ledger file (object or array form).
  static Result<Ledger> from_json(std::string_view text);
  friend bool operator==(const Ledger&, const Ledger&) = default;
};

// The delta as written back: its fields in declared order, "fact" and
// "target" left out when none.
nlohmann::ordered_json delta_json(const Delta& delta);

// The ledger file's text: two-space indent, "v", "circle_id", then "deltas"
// as an object in ascending byte order of the ids; no final line feed.
std::string ledger_text(const Ledger& ledger);

// The admission checks, in order: the circle id's form, the batch version,
// each delta's version, then each delta's op. The first failing check is the
// error; nothing may be written before this passes.
Status admit(const ApplyRequest& request);

}  // namespace orv::memory::import::circle
