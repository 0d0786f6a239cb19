// The baseline of bench/mcp_client_call: the SDK's own client calling the
// reference server's `echo` over stdio, call after call, on one connection.
// Prints one JSON line: {"calls": n, "us": [per-call microseconds...]}.
//
// Usage: node baseline_stdio_client.mjs <calls> [warm-up calls]
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { fileURLToPath } from "node:url";

const calls = Number(process.argv[2] ?? 200);
const warmup = Number(process.argv[3] ?? 20);
const server = fileURLToPath(
  new URL("./node_modules/@modelcontextprotocol/server-everything/dist/index.js", import.meta.url));

const transport = new StdioClientTransport({ command: process.execPath, args: [server], stderr: "ignore" });
const client = new Client({ name: "baseline", version: "1.0.0" });
await client.connect(transport);

const call = () => client.callTool({ name: "echo", arguments: { message: "hi" } });
for (let i = 0; i < warmup; i++) await call();
const us = [];
for (let i = 0; i < calls; i++) {
  const start = process.hrtime.bigint();
  const result = await call();
  us.push(Number(process.hrtime.bigint() - start) / 1000);
  if (result.content?.[0]?.text !== "Echo: hi") throw new Error("unexpected answer " + JSON.stringify(result));
}
await client.close();
process.stdout.write(JSON.stringify({ calls, us }) + "\n");
