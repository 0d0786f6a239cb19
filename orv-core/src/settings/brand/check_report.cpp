// The JSON of a brand check report.
#include "brand/check_report.h"

#include "util/json_instances.h"

namespace orv::brand {

namespace {

// Turns a check report into ordered JSON, so keys come out in the order they are inserted here.
// The report writer fills the top-level object and hands the problem list to a separate function,
// which can also be called alone.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json problems_json(const std::vector<BrandCheckProblem>& problems) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const BrandCheckProblem& p : problems) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["file"] = p.file;
    item["message"] = p.message;
    out.push_back(std::move(item));
  }
  return out;
}

nlohmann::ordered_json check_report_json(const BrandCheckReport& report) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["dir"] = report.dir;
  out["ok"] = report.ok();
  out["id"] = text_or_null(report.id);
  out["mode"] = text_or_null(report.mode);
  out["problems"] = problems_json(report.problems);
  return out;
}

}  // namespace orv::brand
