// Bodies to follow.
#include "parameter_engine/generators.h"
