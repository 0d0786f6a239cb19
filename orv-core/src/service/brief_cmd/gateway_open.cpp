// Context of a failed gateway.db open.
#include "brief_cmd/gateway_open.h"

#include "util/errctx.h"
#include "util/text.h"

namespace orv::brief_cmd {

Result<sqlite::Connection> gateway_open_context(Result<sqlite::Connection> outcome,
                                                const std::filesystem::path& path) {
  return errctx::with_context(
      std::move(outcome), [&] { return "open gateway.db read-only at " + util::path_text(path); });
}

}  // namespace orv::brief_cmd
