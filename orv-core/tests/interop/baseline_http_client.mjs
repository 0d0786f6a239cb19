// The baseline of bench/mcp_http_client: the SDK's own client calling the
// reference server's `echo` over Streamable HTTP, call after call, on one
// session. Prints one JSON line: {"calls": n, "us": [per-call microseconds...]}.
//
// Usage: node baseline_http_client.mjs <url> <calls> [warm-up calls]
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const url = new URL(process.argv[2]);
const calls = Number(process.argv[3] ?? 200);
const warmup = Number(process.argv[4] ?? 20);

const transport = new StreamableHTTPClientTransport(url);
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
await transport.terminateSession();
await client.close();
process.stdout.write(JSON.stringify({ calls, us }) + "\n");
