// The human review of self-made skills: the listing of drafts and
// candidates, and the unattended verify-and-promote of learned drafts.
#pragma once

#include "skills_registry/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

// `skill drafts`: every draft or candidate with its verify status and the
// command to run next.
Status print_drafts(db::Database& db, const skills_registry::TextSink& out);

// `skill auto-promote`: verifies each learned draft and promotes those that
// pass; curriculum-born drafts are left to the person. A dry run lists what
// it would do and writes nothing.
Status auto_promote(db::Database& db, bool dry_run, const skills_registry::TextSink& out);

}  // namespace orv::skill_proposer
