// `skill show`: one skill as a person reads it — its metadata, the files of
// its companion folders, its actions.json and the first 400 bytes of its
// text. Reads only (the lookup may refresh the skill's registry row).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "skill_commands/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_commands {

// The most bytes of a skill's text the preview shows.
inline constexpr std::size_t kShowPreviewBytes = 400;

// Looks `name` up with the skills executor over `skills_root` and writes its
// report to `out`. Errors: "could not load skill '{}': {}" or the sink's.
Status show(std::shared_ptr<db::Database> db, const std::filesystem::path& skills_root,
            std::string_view name, const TextSink& out);

}  // namespace orv::skill_commands
