// A registered server's connection as the API shows it, with every header
// value masked: its diagnostic text (`HTTP { url: "…", headers: Some({…}),
// transport: None }`) and its stored connection_config. The server and
// OAuth listings both show these.
#pragma once

#include <string>

#include "db/servers.h"

namespace orv::api_http {

// Texts quoted with their controls and invisible format characters written
// by number; bytes that are no UTF-8 as U+FFFD.
std::string connection_text(const db::MCPConnectionType& connection);

// The stored configuration as stored, but with the value of each header
// masked: the read-back value where `connection` has it (stored values may
// be sealed), else the stored text. Text that is not a JSON object with
// headers, or nests too deep, comes back as it is.
std::string masked_config(const std::string& stored, const db::MCPConnectionType& connection);

}  // namespace orv::api_http
