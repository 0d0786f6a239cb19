// The builders of the top-level command tree, one per run of commands in
// declaration order. Each appends its commands, complete with arguments,
// help texts and inline sub-commands, to the root under construction.
#pragma once

namespace orv::cli {

class Command;

void add_connection_verbs(Command& root);      // workspace … integrations
void add_server_memory_verbs(Command& root);   // credentials … worker
void add_routing_verbs(Command& root);         // routing-feedback … hook
void add_report_verbs(Command& root);          // self-improve-run … home
void add_diagnostic_verbs(Command& root);      // capture … context-truth
void add_catalogue_verbs(Command& root);       // version … recipe
void add_lifecycle_verbs(Command& root);       // remove … import-servers
void add_inspector_verbs(Command& root);       // inspect … analyze
void add_index_verbs(Command& root);           // backfill-metadata … routing-stats
void add_health_verbs(Command& root);          // start-monitoring … clear-progress
void add_serving_verbs(Command& root);         // parallel … lenses

}  // namespace orv::cli
