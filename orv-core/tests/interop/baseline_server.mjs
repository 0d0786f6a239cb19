// The MCP server both benchmark baselines serve, whatever carries it: the
// SDK's McpServer with the same tool definitions as orv-core (read from the
// file named by the process's first argument, orv-core's own tools/list
// answer) and a qc_workspace_list_dir that lists a folder of
// ORV_PROJECT_PATH the way orv-core's does (names sorted, one per line).
import { readFileSync } from "node:fs";
import { readdir } from "node:fs/promises";
import { join } from "node:path";

import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const tools = JSON.parse(readFileSync(process.argv[2], "utf8"));
const root = process.env.ORV_PROJECT_PATH ?? process.cwd();

export function newBaselineServer() {
  const server = new McpServer({ name: "baseline", version: "1.0.0" }, { capabilities: { tools: {} } });
  // The definitions are plain JSON schemas, so they are served as they stand
  // rather than rebuilt from zod shapes.
  server.server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  server.server.setRequestHandler(CallToolRequestSchema, async (request) => {
    if (request.params.name !== "qc_workspace_list_dir")
      return { content: [{ type: "text", text: `${request.params.name} is not served here` }], isError: true };
    const names = (await readdir(join(root, String(request.params.arguments?.path ?? ".")))).sort();
    return { content: [{ type: "text", text: names.join("\n") }] };
  });
  return server;
}
