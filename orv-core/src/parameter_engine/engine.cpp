// Bodies to follow.
#include "parameter_engine/engine.h"
