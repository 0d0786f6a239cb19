// The proactive loops' pass (finds nothing yet).
#include "loops/run_pass.h"

namespace orv::loops {

PassCounts run_pass(db::Database& /*core*/, db::Database& /*gateway*/, db::Database& /*memory*/) {
  // The work arrives with the proactive loops' runner.
  return {};
}

}  // namespace orv::loops
