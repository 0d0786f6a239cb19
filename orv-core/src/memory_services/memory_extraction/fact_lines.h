// The memory lines the gateway extractor files for the facts it took from a
// conversation: each fact behind a stamp of where it comes from (scope,
// project, web page, conversation, principal). Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orv::gateway_extractor {

// What one batch of a conversation shares; the extractor fills it.
struct FactLineContext {
  std::string scope;                      // the scope label of the conversation
  std::optional<std::string> project_id;  // absent: no project, or the default one
  std::optional<std::string> page_id;     // canonical page id of the conversation's source URL
  std::string conversation_id;
  std::string principal_stamp;  // " <principal id>" for a batch of one principal, else empty
};

// One memory line per fact line, in order:
//   "- scope:S[ project:P][ page:G][ ref:C]<principal stamp> | <fact>"
// The fact is the line without its leading "- " markers and surrounding
// white space. A preference ("[PREF]"/"[PREFERENCE]") is never bound to the
// project. The ref part is written only for an id of at most 200 characters
// of ASCII letters, digits and "-./:@_". A line break inside the scope,
// project, page or fact becomes a blank, so one fact is always one line.
std::vector<std::string> stamp_fact_lines(const std::vector<std::string>& fact_lines,
                                          const FactLineContext& context);

}  // namespace orv::gateway_extractor
