// The builders of the top-level command tree, one per run of commands in
// declaration order. Each hands its commands to the verb list under
// construction: a small one built whole, a large one as its head (name and
// about text) and the function that fills in its arguments and sub-commands.
#pragma once

#include <optional>
#include <string_view>

namespace orv::cli {

class Command;

// The top-level commands in declaration order. A run parses against the one
// command its first word names, and the top-level help and its errors need
// only the heads, so a large verb is filled in only when it is wanted:
// building the whole tree is most of what a short command costs to start.
class VerbList {
 public:
  enum class Want : unsigned char {
    All,    // every verb, filled in
    One,    // only the verb named `only`, filled in (none when no verb has that name)
    Heads,  // every verb; the large ones as their heads only
  };
  VerbList(Command& root, Want want, std::string_view only = {}) : root_(root), want_(want), only_(only) {}

  // A verb whose help shows `about`; `fill` adds its arguments and
  // sub-commands (none when it is null).
  void add(std::string_view name, void (*fill)(Command&), std::string_view about);
  // The same with a long about text (see Command::long_about).
  void add_long(std::string_view name, void (*fill)(Command&), std::string_view long_about);
  // A verb small enough to build whole whether it is wanted or not.
  void add(Command&& built);
  void add(const Command& built);

 private:
  void add_head(Command&& head, void (*fill)(Command&));
  bool wanted(std::string_view name) const { return want_ != Want::One || only_ == name; }

  Command& root_;
  Want want_;
  std::string_view only_;
};

void add_connection_verbs(VerbList& verbs);      // workspace … integrations
void add_server_memory_verbs(VerbList& verbs);   // credentials … worker
void add_routing_verbs(VerbList& verbs);         // routing-feedback … hook
void add_report_verbs(VerbList& verbs);          // self-improve-run … home
void add_diagnostic_verbs(VerbList& verbs);      // capture … context-truth
void add_catalogue_verbs(VerbList& verbs);       // version … recipe
void add_lifecycle_verbs(VerbList& verbs);       // remove … import-servers
void add_inspector_verbs(VerbList& verbs);       // inspect … analyze
void add_index_verbs(VerbList& verbs);           // backfill-metadata … routing-stats
void add_health_verbs(VerbList& verbs);          // start-monitoring … clear-progress
void add_serving_verbs(VerbList& verbs);         // parallel … lenses

}  // namespace orv::cli
