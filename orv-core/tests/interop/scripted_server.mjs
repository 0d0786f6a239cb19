// An MCP server for the client's tests that says exactly what a test tells
// it to: JSON-RPC lines on stdio, no SDK, so a test can put any message (a
// progress notice, a reply with both "error" and "result", a request of its
// own, an end of output) at any point of an exchange.
//
// Usage: node scripted_server.mjs '<options JSON>'
//   log               file to which every line received is appended
//   require_initialized  refuse tools/call until notifications/initialized
//   reject_versions   protocol versions whose initialize gets an error
//   tools             { name: [step, ...] } the steps of a tools/call:
//                       an object: written as one line, with every string
//                         "$ID" replaced by the call's id
//                       {"$stderr": text}: written to standard error
//                       {"$sleep": ms}, {"$exit": code}
// A tool without steps answers "called <name> <arguments as JSON>".
import { appendFileSync } from "node:fs";
import { createInterface } from "node:readline";

const options = JSON.parse(process.argv[2] ?? "{}");
let initialized = false;

const write = (message) => process.stdout.write(JSON.stringify(message) + "\n");
const withId = (value, id) => {
  if (value === "$ID") return id;
  if (Array.isArray(value)) return value.map((v) => withId(v, id));
  if (value && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, withId(v, id)]));
  }
  return value;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function runSteps(steps, id) {
  for (const step of steps) {
    if ("$stderr" in step) process.stderr.write(step.$stderr);
    else if ("$sleep" in step) await sleep(step.$sleep);
    else if ("$exit" in step) process.exit(step.$exit);
    else write(withId(step, id));
  }
}

async function handle(message) {
  const { id, method, params } = message;
  if (method === "initialize") {
    const version = params?.protocolVersion;
    if ((options.reject_versions ?? []).includes(version)) {
      write({ jsonrpc: "2.0", id, error: { code: -32602, message: `Unsupported protocol version: ${version}` } });
    } else {
      write({ jsonrpc: "2.0", id, result: { protocolVersion: version, capabilities: { tools: {} },
                                             serverInfo: { name: "scripted", version: "1.0.0" } } });
    }
  } else if (method === "notifications/initialized") {
    initialized = true;
  } else if (method === "tools/call") {
    if (options.require_initialized && !initialized) {
      write({ jsonrpc: "2.0", id, error: { code: -32002, message: "Server not initialized" } });
      return;
    }
    const steps = options.tools?.[params?.name];
    if (steps) await runSteps(steps, id);
    else write({ jsonrpc: "2.0", id, result: { content: [{ type: "text",
                 text: `called ${params?.name} ${JSON.stringify(params?.arguments)}` }] } });
  } else if (method === "tools/list") {
    write({ jsonrpc: "2.0", id, result: { tools: Object.keys(options.tools ?? {}).map((name) => ({ name })) } });
  } else if (id !== undefined && method !== undefined) {
    write({ jsonrpc: "2.0", id, error: { code: -32601, message: "Method not found" } });
  }
}

// Each message is handled as it arrives, so a call that sleeps does not
// hold up the next one; an end of input waits for the calls still running.
const running = new Set();
createInterface({ input: process.stdin }).on("line", (line) => {
  if (options.log) appendFileSync(options.log, line + "\n");
  let message;
  try { message = JSON.parse(line); } catch { return; }
  const done = handle(message).finally(() => running.delete(done));
  running.add(done);
});
process.stdin.on("end", () => Promise.all(running).then(() => process.exit(0)));
