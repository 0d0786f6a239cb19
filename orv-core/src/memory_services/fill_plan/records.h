// The fill plan's request for one page form and its answer: `FillRequest`
// (the page and its `FormField`s, read from JSON text or from an already
// parsed value) and `FillPlanAnswer` with its `FieldProposal`s. The answer
// has two JSON forms: the text form keeps the keys in the order declared
// below (what `mem fill-plan` prints), the value form is a JSON object and
// so writes them sorted (what the daemon's page_fill_plan answers). Both
// leave out absent optional keys rather than writing null, and write a
// confidence that is not finite as null.
//
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/form_field.h"
#include "util/error.h"

namespace orv::memory::fill_plan {

using records::FormField;

// The request for one page form. Unknown keys are passed over; a missing
// "url", or a field without "id", fails the whole request.
struct FillRequest {
  static constexpr std::string_view kName = "FillRequest";
  std::string url;
  std::string title;
  std::vector<FormField> form_fields;
  bool no_llm = false;
  bool learn_back_only = false;
  void fields(auto& f) {
    f.required("url", url);
    f("title", title);
    f("fields", form_fields);
    f("no_llm", no_llm);
    f("learn_back_only", learn_back_only);
  }
  friend bool operator==(const FillRequest&, const FillRequest&) = default;
};

// From a request payload already parsed (a key given twice kept its last
// value), and straight from JSON text (a key given twice fails, and nothing
// but white space may follow the object).
Result<FillRequest> read_fill_request(const nlohmann::json& payload);
Result<FillRequest> read_fill_request_text(std::string_view text);

// One value proposed for one field.
struct FieldProposal {
  std::string id;  // the form field's id
  std::string value;
  double confidence = 0.0;
  std::string kind;  // "page", "site", "memory" or "draft"
  std::optional<std::string> source_id;
  std::optional<std::string> source;  // the first 140 characters of that memory

  // Keys id, value, confidence, kind, source_id, source.
  std::string to_json() const;
  Result<nlohmann::json> to_value() const;

  friend bool operator==(const FieldProposal&, const FieldProposal&) = default;
};

struct FillPlanAnswer {
  bool ok = false;  // false only when the page is not an http(s) page
  std::string page_key;
  std::string host;
  std::vector<FieldProposal> proposals;
  std::uint64_t asked_llm = 0;
  std::optional<std::string> llm_note;

  // Keys ok, page_key, host, proposals, asked_llm, llm_note.
  std::string to_json() const;
  Result<nlohmann::json> to_value() const;
};

}  // namespace orv::memory::fill_plan
