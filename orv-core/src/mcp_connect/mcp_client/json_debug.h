// The debug rendering of a JSON value in the MCP client's diagnostics: each
// value inside the name of its kind, so a string "1" and a number 1 read
// apart: string("hi"), number(1), boolean(true), null,
// array([number(1)]), object({"k": string("v")}). Pure.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orv::mcp_client {

std::string debug_rendering(const nlohmann::json& value);

}  // namespace orv::mcp_client
