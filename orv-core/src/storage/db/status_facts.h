// The rows of a status fact that a newer memory may retire, as
// Database::status_fact_candidates returns them (db/status_facts.cpp).
#pragma once

#include <string>

namespace orv::db {

struct StatusFactCandidate {
  std::string id;
  std::string text;
  std::string path;

  friend bool operator==(const StatusFactCandidate&, const StatusFactCandidate&) = default;
};

}  // namespace orv::db
