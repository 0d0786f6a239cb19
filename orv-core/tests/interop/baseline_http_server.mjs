// The HTTP benchmark's baseline: the SDK's McpServer over its Streamable HTTP
// server transport (stateless, JSON replies: a new server and transport per
// request, as the SDK does it) on node:http at 127.0.0.1, serving the same
// tool definitions as orv-core (read from the file named by the first
// argument, orv-core's own tools/list answer) and a qc_workspace_list_dir
// that lists a folder of ORV_PROJECT_PATH (names sorted, one per line).
// Writes "listening on {port}" to standard error. Not a test: bench/mcp_http
// starts it beside orv-core mcp-server --http.
import { readFileSync } from "node:fs";
import { readdir } from "node:fs/promises";
import { createServer } from "node:http";
import { join } from "node:path";

import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const tools = JSON.parse(readFileSync(process.argv[2], "utf8"));
const root = process.env.ORV_PROJECT_PATH ?? process.cwd();

function newServer() {
  const server = new McpServer({ name: "baseline", version: "1.0.0" }, { capabilities: { tools: {} } });
  server.server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  server.server.setRequestHandler(CallToolRequestSchema, async (request) => {
    if (request.params.name !== "qc_workspace_list_dir")
      return { content: [{ type: "text", text: `${request.params.name} is not served here` }], isError: true };
    const names = (await readdir(join(root, String(request.params.arguments?.path ?? ".")))).sort();
    return { content: [{ type: "text", text: names.join("\n") }] };
  });
  return server;
}

const http = createServer(async (req, res) => {
  if (req.method !== "POST" || req.url !== "/mcp") {
    res.writeHead(405).end();
    return;
  }
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
  const server = newServer();
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  res.on("close", () => {
    transport.close();
    server.close();
  });
  await server.connect(transport);
  await transport.handleRequest(req, res, body);
});
http.listen(0, "127.0.0.1", () => process.stderr.write(`listening on ${http.address().port}\n`));
