// The tool embeddings of a server under the name the server commands use:
// every caller that stores a server's tool list anew refreshes them here.
#pragma once

#include "tool_embeddings/embed_tools.h"

namespace orv::cli::servers {

using tool_embeddings::embed_server_tools;

}  // namespace orv::cli::servers
