// orv-core's MCP server over loopback HTTP, driven by the SDK's Streamable
// HTTP client with bearer tokens: the owner's console token, and tokens that
// `orv-core mcp install` mints for an assistant client; plus the raw answers
// a client gets for missing tokens, foreign origins and bad bodies.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { AjvJsonSchemaValidator } from "@modelcontextprotocol/sdk/validation/ajv";

const ORV = process.env.ORV_CORE_BIN;
assert.ok(ORV, "ORV_CORE_BIN names the built orv-core");
const run = promisify(execFile);

let dir;
let server;
let port;
let ownerToken;
let stderrText = "";

// ORV_MAX_PROCESSES raised: other tests' orv-core processes running side by
// side must not trip the running-process guard of the commands run here.
function env() {
  return {
    ORV_PROJECT_PATH: dir,
    HOME: dir,
    DSH_HOME: join(dir, ".dsh"),
    PATH: process.env.PATH,
    ORV_MAX_PROCESSES: "100000",
  };
}

// Starts `mcp-server --http --port 0` and reads the bound port from its line.
function startServer(args = ["--port", "0"]) {
  const child = spawn(ORV, ["mcp-server", "--http", ...args], { env: env(), cwd: dir });
  let text = "";
  const ready = new Promise((resolve, reject) => {
    child.stderr.on("data", (chunk) => {
      text += chunk;
      stderrText = text;
      const m = text.match(/\[orv-mcp\] MCP egress on http:\/\/127\.0\.0\.1:(\d+)\/mcp \(profile: full, vault: portable\)\n/);
      if (m && text.includes("[orv-mcp] token: .orv/console.token \u2014 clients authenticate with Bearer\n"))
        resolve(Number(m[1]));
    });
    child.on("exit", (code) => reject(new Error(`server ended with ${code}: ${text}`)));
  });
  return { child, ready, output: () => text };
}

async function connect(token) {
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: "orv-interop-http", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

function post(body, { token = ownerToken, headers = {} } = {}) {
  const h = { "Content-Type": "application/json", ...headers };
  if (token) h.Authorization = `Bearer ${token}`;
  return fetch(`http://127.0.0.1:${port}/mcp`, { method: "POST", headers: h, body });
}

async function install(...args) {
  return run(ORV, ["mcp", "install", ...args], { env: env(), cwd: dir });
}

// The bearer token of the "orv" entry of a client's configuration file.
function tokenIn(file) {
  const text = readFileSync(file, "utf8");
  const m = text.match(/Bearer ([0-9a-f]{64})/);
  assert.ok(m, `no token in ${file}: ${text}`);
  return m[1];
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "orv-interop-http-"));
  mkdirSync(join(dir, "fixture", "inner"), { recursive: true });
  for (const name of ["zeta.txt", "alpha.md", "Beta.txt"]) writeFileSync(join(dir, "fixture", name), name);
  server = startServer();
  port = await server.ready;
  ownerToken = readFileSync(join(dir, ".orv", "console.token"), "utf8").trim();
  assert.match(ownerToken, /^[0-9a-f]{64}$/);
});

after(() => {
  server?.child.kill("SIGTERM");
  rmSync(dir, { recursive: true, force: true });
});

test("the owner lists 29 valid tools and calls the workspace listing", async () => {
  const client = await connect(ownerToken);
  try {
    const { tools } = await client.listTools();
    assert.equal(tools.length, 29);
    const validator = new AjvJsonSchemaValidator();
    for (const tool of tools) {
      assert.equal(tool.inputSchema.type, "object", tool.name);
      for (const key of ["oneOf", "anyOf", "allOf"]) assert.ok(!(key in tool.inputSchema), tool.name);
      assert.doesNotThrow(() => validator.getValidator(tool.inputSchema), tool.name);
    }
    const listing = await client.callTool({ name: "qc_workspace_list_dir", arguments: { path: "fixture" } });
    assert.ok(!listing.isError, JSON.stringify(listing));
    const text = listing.content.map((c) => c.text).join("");
    for (const name of ["Beta.txt", "alpha.md", "inner", "zeta.txt"]) assert.ok(text.includes(name), text);
    await client.ping();
  } finally {
    await client.close();
  }
});

test("raw answers: health, missing token, methods, origins, notifications, bad bodies", async () => {
  const health = await fetch(`http://127.0.0.1:${port}/health`);
  assert.equal(health.status, 200);
  assert.equal(await health.text(), '{"ok":true,"service":"orv-mcp-egress"}\n');

  const anonymous = await post('{"jsonrpc":"2.0","id":1,"method":"ping"}', { token: null });
  assert.equal(anonymous.status, 401);
  assert.equal(await anonymous.text(), '{"error":"unauthorized","ok":false}\n');
  assert.equal(anonymous.headers.get("www-authenticate"), 'Bearer realm="orv-mcp"');

  const get = (token) =>
    fetch(`http://127.0.0.1:${port}/mcp`, { headers: token ? { Authorization: `Bearer ${token}` } : {} });
  assert.equal((await get(ownerToken)).status, 405);
  assert.equal((await get(null)).status, 401);

  const evil = await post('{"jsonrpc":"2.0","id":1,"method":"ping"}', { headers: { Origin: "http://evil.example" } });
  assert.equal(evil.status, 403);
  assert.equal(await evil.text(), '{"error":"forbidden","ok":false}\n');
  assert.equal(evil.headers.get("access-control-allow-origin"), null);

  const note = await post('{"jsonrpc":"2.0","method":"notifications/initialized"}');
  assert.equal(note.status, 202);
  assert.equal(await note.text(), "");

  const broken = await post("{");
  assert.equal(broken.status, 400);
  assert.deepEqual(await broken.json(), { error: { code: -32700, message: "Parse error" }, id: null, jsonrpc: "2.0" });
});

test("a minted client token works under its own profile, its ceiling, and dies when revoked", async () => {
  await install("cursor", "--http", "--port", String(port));
  const cursorFile = join(dir, ".cursor", "mcp.json");
  assert.equal(statSync(cursorFile).mode & 0o777, 0o600);
  const token = tokenIn(cursorFile);
  const client = await connect(token);
  try {
    const { tools } = await client.listTools();
    assert.equal(tools.length, 6);
  } finally {
    await client.close();
  }

  // Installing again rotates the token, now with a ceiling of 2.
  await install("cursor", "--http", "--port", String(port), "--profile", "full", "--rate-limit", "2");
  const limited = tokenIn(cursorFile);
  assert.notEqual(limited, token);
  assert.equal((await post('{"jsonrpc":"2.0","id":1,"method":"ping"}', { token })).status, 401);
  const call = (id) =>
    post(JSON.stringify({ jsonrpc: "2.0", id, method: "tools/call", params: { name: "qc_workspace_list_dir", arguments: { path: "." } } }), { token: limited });
  assert.equal((await call(1)).status, 200);
  assert.equal((await call(2)).status, 200);
  const third = await call(3);
  assert.equal(third.status, 429);
  const reply = await third.json();
  assert.equal(reply.error.code, -32000);
  assert.match(reply.error.message, /^rate limited \(this client's ceiling\); retry in ~\d+s$/);
  assert.ok(Number(third.headers.get("retry-after")) >= 1);

  await run(ORV, ["mcp", "revoke", "cursor"], { env: env(), cwd: dir });
  assert.equal((await call(4)).status, 401);
  // The owner is unaffected.
  assert.equal((await post('{"jsonrpc":"2.0","id":5,"method":"ping"}')).status, 200);
});

test("a second server on the taken port fails before its start-up lines", async () => {
  const second = await run(ORV, ["mcp-server", "--http", "--port", String(port)], { env: env(), cwd: dir }).then(
    () => ({ code: 0, stderr: "" }),
    (e) => ({ code: e.code, stderr: e.stderr }),
  );
  assert.equal(second.code, 1);
  assert.ok(!second.stderr.includes("MCP egress on"), second.stderr);
  assert.match(second.stderr, /^Error: /m);
});
