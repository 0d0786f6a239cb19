// The prompt hook's intent step.
#include "daemon/intent_step.h"

namespace orv::daemon {

IntentSeams production_intent_seams() { return {}; }
std::string run_intent_step(const IntentStepInput&, const IntentSeams&) { return {}; }

}  // namespace orv::daemon
