// One element of the "closes" list in the commitments extractor's JSON
// answer: which open commitment a message closes, with what evidence and
// confidence.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orv::commitments {

struct CloseClaim {
  std::string matches;
  std::string evidence;
  double confidence = 0;
  friend bool operator==(const CloseClaim&, const CloseClaim&) = default;
};

// Nothing when "matches" is not a text or is blank after trimming.
std::optional<CloseClaim> parse_close(const nlohmann::json& element);

}  // namespace orv::commitments
