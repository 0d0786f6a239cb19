// A stdio MCP server that notes its own life, one line each, in the file
// named by its first argument: "started" once it serves, "stdin closed" when
// its standard input ends, "SIGTERM" when it is asked to terminate, and
// "exit <code>" as it exits. A server killed outright notes nothing more.
import { appendFileSync } from "node:fs";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";

const note = (line) => appendFileSync(process.argv[2], `${line}\n`);
const server = new McpServer({ name: "shutdown-logger", version: "1.0.0" });
server.registerTool("ping", { description: "Answers pong" }, async () => ({
  content: [{ type: "text", text: "pong" }],
}));
process.stdin.on("end", () => {
  note("stdin closed");
  process.exit(0);
});
process.on("SIGTERM", () => {
  note("SIGTERM");
  process.exit(143);
});
process.on("exit", (code) => note(`exit ${code}`));
await server.connect(new StdioServerTransport());
note("started");
