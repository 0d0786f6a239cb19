// The benchmark's baseline: the server of baseline_server.mjs over the SDK's
// StdioServerTransport. Not a test: bench/mcp_stdio starts it beside
// orv-core mcp-server.
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";

import { newBaselineServer } from "./baseline_server.mjs";

await newBaselineServer().connect(new StdioServerTransport());
