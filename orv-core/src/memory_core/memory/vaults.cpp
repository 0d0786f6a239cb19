// The read of memory_vaults.
#include "memory/vaults.h"

#include "db/database.h"
#include "db/sqlite_names.h"

namespace orv::memory::vaults {

Result<std::vector<Vault>> list_vaults(db::Database& memory_db) {
  return memory_db.with([&](db::Connection& c) -> Result<std::vector<Vault>> {
    auto st = c.prepare("SELECT id, name, rules_json, created_at FROM memory_vaults ORDER BY name");
    if (!st) return fail(st.error());
    std::vector<Vault> vaults;
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto id = st->read_int(0);
      if (!id) return fail(id.error());
      auto name = st->read_text(1);
      if (!name) return fail(name.error());
      // Rules that are not text read as none rather than failing the list.
      Vault vault{*id, std::move(*name), st->column_optional_text(2).value_or(""),
                  st->column_optional_text(3)};
      vaults.push_back(std::move(vault));
    }
    return vaults;
  });
}

}  // namespace orv::memory::vaults
