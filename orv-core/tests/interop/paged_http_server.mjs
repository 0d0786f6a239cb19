// An MCP server over Streamable HTTP for the client tests, on the SDK's
// low-level Server and its StreamableHTTPServerTransport (one session per
// initialize, event-stream answers) on node:http at 127.0.0.1. It lists its
// tools, resources and prompts in pages of two, following "cursor".
//
// Catalogue: five tools (echo, tool-2 .. tool-5), five resources
// (mem://item/1 .. mem://item/5, "text/plain"), five prompts (prompt-1 ..
// prompt-5, each with one argument "topic"); tools/call of echo {text}
// answers "Echo: <text>".
//
// Every request is noted on standard error as "fixture: <method>" (with
// " <version>" for initialize and " <cursor>" for a listing that sends one),
// so tests can count what reached the server.
//
// Options:
//   --reject-versions V,W  answer initialize offering V or W with JSON-RPC
//                          error -32602
//   --note-header NAME     note the value of request header NAME with every
//                          POST, as "fixture: header <value>" ("-" when absent)
// Port: PORT, or a free one. Writes "listening on {port}" to standard error.
import { createServer } from "node:http";
import { randomUUID } from "node:crypto";

import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import {
  CallToolRequestSchema,
  ErrorCode,
  ListPromptsRequestSchema,
  ListResourcesRequestSchema,
  ListToolsRequestSchema,
  McpError,
} from "@modelcontextprotocol/sdk/types.js";

const args = process.argv.slice(2);
const valueOf = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const rejected = (valueOf("--reject-versions") ?? "").split(",").filter(Boolean);
const notedHeader = valueOf("--note-header")?.toLowerCase();

const PAGE = 2;
const numbers = [1, 2, 3, 4, 5];
const tools = numbers.map((n) => ({ name: `tool-${n}`, description: `Tool ${n}`, inputSchema: { type: "object" } }));
tools[0] = { name: "echo", description: "Echoes its text", inputSchema: { type: "object", properties: { text: { type: "string" } } } };
const resources = numbers.map((n) => ({ uri: `mem://item/${n}`, name: `item-${n}`, description: `Item ${n}`, mimeType: "text/plain" }));
const prompts = numbers.map((n) => ({ name: `prompt-${n}`, description: `Prompt ${n}`, arguments: [{ name: "topic", required: n % 2 === 1 }] }));

function page(list, member, cursor) {
  const start = Number(cursor ?? 0);
  const next = start + PAGE < list.length ? String(start + PAGE) : undefined;
  const answer = { [member]: list.slice(start, start + PAGE) };
  if (next !== undefined) answer.nextCursor = next;
  return answer;
}

function newServer() {
  const server = new Server(
    { name: "orv-paged-fixture", version: "1.0.0" },
    { capabilities: { tools: {}, resources: {}, prompts: {} } },
  );
  server.setRequestHandler(ListToolsRequestSchema, async (r) => page(tools, "tools", r.params?.cursor));
  server.setRequestHandler(ListResourcesRequestSchema, async (r) => page(resources, "resources", r.params?.cursor));
  server.setRequestHandler(ListPromptsRequestSchema, async (r) => page(prompts, "prompts", r.params?.cursor));
  server.setRequestHandler(CallToolRequestSchema, async (r) => {
    if (r.params.name !== "echo") throw new McpError(ErrorCode.MethodNotFound, `Unknown tool: ${r.params.name}`);
    return { content: [{ type: "text", text: `Echo: ${r.params.arguments?.text}` }] };
  });
  return server;
}

const sessions = new Map();

function note(message) {
  let line = `fixture: ${message.method ?? "response"}`;
  if (message.method === "initialize") line += ` ${message.params?.protocolVersion}`;
  else if (message.params?.cursor !== undefined) line += ` ${message.params.cursor}`;
  process.stderr.write(line + "\n");
}

async function newSession() {
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    onsessioninitialized: (id) => sessions.set(id, transport),
  });
  transport.onclose = () => {
    if (transport.sessionId) sessions.delete(transport.sessionId);
  };
  await newServer().connect(transport);
  // Judged before the SDK's dispatch, so a refused version never starts
  // the server's own initialize.
  const dispatch = transport.onmessage;
  transport.onmessage = (message, extra) => {
    if (message.method === "initialize" && rejected.includes(message.params?.protocolVersion)) {
      transport.send({
        jsonrpc: "2.0",
        id: message.id,
        error: { code: ErrorCode.InvalidParams, message: `Unsupported protocol version ${message.params.protocolVersion}` },
      });
      return;
    }
    dispatch(message, extra);
  };
  return transport;
}

const http = createServer(async (req, res) => {
  if (req.url !== "/mcp") {
    res.writeHead(404).end();
    return;
  }
  let body;
  if (req.method === "POST") {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    try {
      body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
    } catch {
      res.writeHead(400).end();
      return;
    }
    for (const m of Array.isArray(body) ? body : [body]) note(m);
    if (notedHeader) process.stderr.write(`fixture: header ${req.headers[notedHeader] ?? "-"}\n`);
  }
  const id = req.headers["mcp-session-id"];
  let transport = id ? sessions.get(id) : undefined;
  if (!transport) {
    if (id) {
      res.writeHead(404, { "content-type": "application/json" });
      res.end(JSON.stringify({ jsonrpc: "2.0", error: { code: -32001, message: "Session not found" }, id: null }));
      return;
    }
    transport = await newSession();
  }
  if (req.method === "DELETE") process.stderr.write("fixture: DELETE\n");
  await transport.handleRequest(req, res, body);
});

http.listen(Number(process.env.PORT ?? 0), "127.0.0.1", () => {
  process.stderr.write(`listening on ${http.address().port}\n`);
});
