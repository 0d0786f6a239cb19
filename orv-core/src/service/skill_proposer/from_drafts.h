// Proposed automations from the autonomous draft skills: every draft whose
// actions read a list becomes a disabled automation that posts what is new.
#pragma once

#include "skills_registry/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

// Proposes one disabled automation per list-shaped autonomous draft, writing
// the report to `out`; with `dry_run` it reports what it would propose and
// writes nothing.
Status propose_from_drafts(db::Database& db, bool dry_run, const skills_registry::TextSink& out);

}  // namespace orv::skill_proposer
