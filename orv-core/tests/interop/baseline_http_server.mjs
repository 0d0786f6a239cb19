// The HTTP benchmark's baseline: the server of baseline_server.mjs over the
// SDK's Streamable HTTP server transport (stateless, JSON replies: a new
// server and transport per request, as the SDK does it) on node:http at
// 127.0.0.1. Writes "listening on {port}" to standard error. Not a test:
// bench/mcp_http starts it beside orv-core mcp-server --http.
import { createServer } from "node:http";

import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";

import { newBaselineServer } from "./baseline_server.mjs";

const http = createServer(async (req, res) => {
  if (req.method !== "POST" || req.url !== "/mcp") {
    res.writeHead(405).end();
    return;
  }
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
  const server = newBaselineServer();
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  res.on("close", () => {
    transport.close();
    server.close();
  });
  await server.connect(transport);
  await transport.handleRequest(req, res, body);
});
http.listen(0, "127.0.0.1", () => process.stderr.write(`listening on ${http.address().port}\n`));
