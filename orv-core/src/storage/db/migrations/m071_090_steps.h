// What migrations 71 to 90 share (private to db/migrations): the lines they
// report under DEBUG, and the way they seed routing keywords without taking
// a keyword from a mapping that still routes somewhere.
#pragma once

#include <span>
#include <string_view>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db::migration_steps {

// The fixed DEBUG line of migration 71 to 90, "" for any other number.
std::string_view messages_071_090(int version);

struct KeywordSeed {
  std::string_view keyword;
  std::string_view tool;
  int priority;
  std::string_view parameters;  // JSON object text
};

// Writes each keyword for `server`. A keyword that is free, or held by a
// server that is no longer registered (whose mapping the clean-up after the
// migrations would delete anyway), becomes the seed's. A keyword that routes
// to a live server (the built-in 'orv-core' included) keeps its row: it is
// the person's, a generated one, or another server's. With
// `refresh_same_tool`, a keyword already held by this server and tool is
// rewritten too, which is how a later migration corrects the rows an
// earlier one shipped.
Status seed_keywords(Connection& c, std::string_view server, std::span<const KeywordSeed> seeds,
                     bool refresh_same_tool);

}  // namespace orv::db::migration_steps
