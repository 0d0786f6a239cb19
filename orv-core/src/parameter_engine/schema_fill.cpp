// Bodies to follow.
#include "parameter_engine/schema_fill.h"
