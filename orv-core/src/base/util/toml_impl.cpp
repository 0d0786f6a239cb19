// The one compiled copy of the TOML library's implementation; every other
// file includes <toml++/toml.h> for declarations only (TOML_HEADER_ONLY=0).
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
