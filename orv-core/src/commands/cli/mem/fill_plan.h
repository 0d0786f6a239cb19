// `mem fill-plan`: a page's form model read as a fill request, planned from
// memory, and the plan as the one line the form filler reads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::cli::mem {

// The plan for the request `input` (JSON text) against memory.db at
// `memory_db`, as one line of compact JSON with its keys sorted and a line
// end. `no_llm` sets the request's no-LLM switch (one set in the request
// stays set). Errors: the request's parse, the open of memory.db, the plan's.
Result<std::string> fill_plan_line(const std::filesystem::path& memory_db, std::string_view input, bool no_llm);

}  // namespace orv::cli::mem
