// `mem fill-plan`; see fill_plan.h.
#include "cli/mem/fill_plan.h"

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "fill_plan/plan.h"
#include "fill_plan/records.h"
#include "util/text.h"

namespace orv::cli::mem {

Result<std::string> fill_plan_line(const std::filesystem::path& memory_db, std::string_view input, bool no_llm) {
  // The request is parsed before memory.db is opened, so malformed input fails without touching
  // the database.
  auto request = memory::fill_plan::read_fill_request_text(input);
  if (!request) return std::unexpected(request.error());
  // The flag can only switch the model off; false leaves the request's own setting alone.
  if (no_llm) request->no_llm = true;
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return std::unexpected(db.error());
  auto answer = memory::fill_plan::plan(**db, *request);
  if (!answer) return std::unexpected(answer.error());
  auto value = answer->to_value();
  if (!value) return std::unexpected(value.error());
  // Invalid UTF-8 is replaced instead of making dump throw, so the reader still gets its one line.
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace orv::cli::mem
