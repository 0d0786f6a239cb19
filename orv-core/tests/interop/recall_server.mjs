// A stand-in for the memory server that the heartbeat's attention report
// reads as `orv-recall`, over stdio on the SDK's low-level Server. It
// offers feed_captures and feed_contradictions and answers each with what
// a script file says, read afresh on every call.
//
// Usage: node recall_server.mjs SCRIPT [LOG]
//   SCRIPT  a JSON file { "<tool>": answer, ... }; an answer is
//             a string: one text item holding it as it is,
//             {"$result": R}: R as the whole call result,
//             {"$hang": true}: never answers,
//             {"$fail": text}: an error result (isError) with that text,
//             anything else: one text item holding its JSON.
//           A tool the script does not name answers {"items": []}.
//   LOG     a file to which each call is appended as one JSON line
//           {"tool": name, "arguments": {...}}.
import { appendFileSync, readFileSync } from "node:fs";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import {
  CallToolRequestSchema,
  ErrorCode,
  ListToolsRequestSchema,
  McpError,
} from "@modelcontextprotocol/sdk/types.js";

const [scriptPath, logPath] = process.argv.slice(2);

const tools = [
  { name: "feed_captures", description: "Recent captures", inputSchema: { type: "object" } },
  { name: "feed_contradictions", description: "Open contradictions", inputSchema: { type: "object" } },
];

const text = (t) => ({ content: [{ type: "text", text: t }] });
const script = () => (scriptPath ? JSON.parse(readFileSync(scriptPath, "utf8")) : {});

const server = new Server({ name: "orv-recall-standin", version: "1.0.0" }, { capabilities: { tools: {} } });

server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));

server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const { name } = request.params;
  const args = request.params.arguments ?? {};
  if (!tools.some((t) => t.name === name)) throw new McpError(ErrorCode.MethodNotFound, `Unknown tool: ${name}`);
  if (logPath) appendFileSync(logPath, JSON.stringify({ tool: name, arguments: args }) + "\n");
  const answers = script();
  if (!Object.hasOwn(answers, name)) return text(JSON.stringify({ items: [] }));
  const answer = answers[name];
  if (typeof answer === "string") return text(answer);
  if (answer && typeof answer === "object" && !Array.isArray(answer)) {
    if (Object.hasOwn(answer, "$result")) return answer.$result;
    if (answer.$hang) return new Promise(() => {});
    if (Object.hasOwn(answer, "$fail")) return { content: [{ type: "text", text: answer.$fail }], isError: true };
  }
  return text(JSON.stringify(answer));
});

await server.connect(new StdioServerTransport());
