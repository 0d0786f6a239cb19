// Reading and writing circle batches and ledgers, and admitting a batch.
#include "memory/import/circle_formats.h"

#include <fmt/format.h>

#include "config/json_record.h"
#include "principal/principal.h"
#include "util/json_instances.h"

namespace orv::memory::import::circle {
namespace {

namespace jr = config::json_record;

// The ledger's "deltas": the object keyed by id that the circle commands
// write, or a plain array of deltas. The first delta of an id is kept.
struct DeltaSet {
  std::map<std::string, Delta> by_id;

  static jr::Read<DeltaSet> read_text(jr::Cursor& c) {
    DeltaSet out;
    if (c.peek() == '{') {
      auto read = c.each_entry([&](std::string key) -> jr::Step {
        auto delta = jr::read_at<Delta>(c);
        if (!delta) return std::unexpected(std::move(delta.error()));
        out.by_id.try_emplace(std::move(key), *std::move(delta));
        return {};
      });
      if (!read) return std::unexpected(std::move(read.error()));
      return out;
    }
    auto list = jr::read_at<std::vector<Delta>>(c);
    if (!list) return std::unexpected(std::move(list.error()));
    for (auto& delta : *list) out.by_id.try_emplace(delta.id, std::move(delta));
    return out;
  }
};

struct LedgerRecord {
  static constexpr std::string_view kName = "Ledger";
  static constexpr bool kStrictArray = true;
  std::uint32_t v = 1;
  std::string circle_id;
  DeltaSet deltas;
  void fields(auto& f) {
    f("v", v);
    f("circle_id", circle_id);
    f("deltas", deltas);
  }
};

}  // namespace

Result<ApplyRequest> ApplyRequest::from_json(std::string_view text) {
  return jr::read_text<ApplyRequest>(text);
}

Result<Ledger> Ledger::from_json(std::string_view text) {
  auto record = jr::read_text<LedgerRecord>(text);
  if (!record) return fail(std::move(record.error()));
  return Ledger{record->v, std::move(record->circle_id), std::move(record->deltas.by_id)};
}

nlohmann::ordered_json delta_json(const Delta& delta) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["v"] = delta.v;
  out["id"] = delta.id;
  out["seq"] = delta.seq;
  out["epoch"] = delta.epoch;
  out["op"] = delta.op;
  out["at"] = delta.at;
  out["contributor"] = delta.contributor;
  if (delta.fact) out["fact"] = fact_json(*delta.fact);
  if (delta.target) out["target"] = *delta.target;
  return out;
}

std::string ledger_text(const Ledger& ledger) {
  nlohmann::ordered_json deltas = nlohmann::ordered_json::object();
  // std::map keeps the ids in ascending byte order, and each id is new to
  // the object, so each is appended to its list as it is: an ordered
  // object's own insert walks the list first, which is quadratic here.
  using Entries = nlohmann::ordered_json::object_t::Container;
  auto& entries = static_cast<Entries&>(deltas.get_ref<nlohmann::ordered_json::object_t&>());
  entries.reserve(ledger.deltas.size());
  for (const auto& [id, delta] : ledger.deltas) entries.emplace_back(id, delta_json(delta));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["v"] = ledger.v;
  out["circle_id"] = ledger.circle_id;
  out["deltas"] = std::move(deltas);
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status admit(const ApplyRequest& request) {
  if (!principal::is_circle_id(request.circle_id)) return fail("circle_id must be [A-Za-z0-9_-]{1,64}");
  if (request.v > kSupportedFormat) {
    return fail(
        fmt::format("this build applies circle format v{}; the relay sent v{} — update orv and "
                    "nothing was changed",
                    kSupportedFormat, request.v));
  }
  for (const Delta& delta : request.deltas) {
    if (delta.v > kSupportedFormat) {
      return fail(fmt::format(
          "delta {} is format v{} and this build applies v{} — update orv; nothing was applied",
          delta.id, delta.v, kSupportedFormat));
    }
  }
  for (const Delta& delta : request.deltas) {
    if (delta.op != "add" && delta.op != "forget" && delta.op != "correct") {
      return fail(
          fmt::format("delta {} has op {}, which this build does not apply (v{} knows add, "
                      "correct, forget) — update orv; "
                      "nothing was applied",
                      delta.id, delta.op, kSupportedFormat));
    }
  }
  return {};
}

}  // namespace orv::memory::import::circle
