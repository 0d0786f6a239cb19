// Opening a bench's frozen memory.db copy; see frozen_copy.h.
#include "cli/mem/frozen_copy.h"

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "sqlite/uri.h"
#include "util/errctx.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

// A read-only open of a WAL file succeeds even where its shared-memory file
// cannot be made; the first read is what fails.
Status readable(db::Database& database) {
  return database.with([](sqlite::Connection& c) -> Status {
    auto st = c.prepare("SELECT count(*) FROM sqlite_master");
    if (!st) return fail(st.error());
    if (auto row = st->step(); !row) return fail(row.error());
    return {};
  });
}

Result<std::shared_ptr<db::Database>> checked(Result<std::shared_ptr<db::Database>> opened) {
  if (!opened) return opened;
  if (auto s = readable(**opened); !s) return fail(s.error());
  return opened;
}

}  // namespace

Result<std::shared_ptr<db::Database>> open_frozen_copy(const std::filesystem::path& path) {
  const std::string text = util::path_text(path);
  auto live = checked(db::Database::open_immutable(text));
  if (live) return live;
  auto snapshot = sqlite::Connection::open(sqlite::read_only_uri(text) + "&immutable=1",
                                           sqlite::kReadOnly | sqlite::kUri | sqlite::kNoMutex);
  if (snapshot) {
    auto frozen = checked(std::make_shared<db::Database>(std::move(*snapshot)));
    if (frozen) return frozen;
  }
  return fail(live.error().context(errctx::open(path)));
}

}  // namespace orv::cli::mem
