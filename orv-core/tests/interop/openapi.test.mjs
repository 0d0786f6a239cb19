// The OpenAPI document the daemon serves at /openapi.json, read by real
// OpenAPI tools (the schema validator and the linter), and the daemon's list
// answers checked with Ajv against the schemas that document gives them,
// over rows that hold NULL columns and values other tools write.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, readlinkSync, rmSync, realpathSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { Validator } from "@seriousme/openapi-schema-validator";
import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";

const ORV = process.env.ORV_CORE_BIN;
assert.ok(ORV, "ORV_CORE_BIN names the built orv-core");
const here = dirname(fileURLToPath(import.meta.url));
const run = promisify(execFile);

let dir;
let daemon;
let exited;
let port;
let token;
let stderrText = "";
let docText;
let doc;

// The console's tables that a recorded turn writes, as the console makes them.
const GATEWAY_SCHEMA = `
CREATE TABLE gateway_conversations (
  id TEXT PRIMARY KEY, title TEXT, source TEXT, principal_id TEXT, project_id TEXT,
  conversation_type TEXT NOT NULL DEFAULT 'chat', scope_filter_mode TEXT, deleted_at TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE gateway_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT, conversation_id TEXT NOT NULL, role TEXT NOT NULL,
  content TEXT NOT NULL, principal_id TEXT, excluded_from_context INTEGER,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
`;

const NOTES = `# Drinks

Ada drinks genmaicha tea every morning before the stand-up.

Bob keeps a tin of oolong tea in the office kitchen.
`;

function sql(file, statements) {
  execFileSync("sqlite3", [file], { input: `.timeout 5000\n${statements}\n` });
}

async function api(method, path, body) {
  const headers = { Authorization: `Bearer ${token}` };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const res = await fetch(`http://127.0.0.1:${port}${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, text: await res.text() };
}

async function created(method, path, body) {
  const r = await api(method, path, body);
  assert.equal(r.status, 200, `${method} ${path}: ${r.text}`);
  return JSON.parse(r.text);
}

// Resolves with the match once `pattern` stands on the daemon's standard error.
function waitFor(pattern, ms = 60000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${pattern} within ${ms} ms:\n${stderrText}`)), ms);
    const check = () => {
      const m = stderrText.match(pattern);
      if (!m) return;
      clearTimeout(timer);
      daemon.stderr.off("data", check);
      resolve(m);
    };
    daemon.stderr.on("data", check);
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`daemon ended with ${code}:\n${stderrText}`));
    });
    check();
  });
}

// The workers the daemon started in the background for this project (their
// working folder is the project); they outlive the daemon.
function workersOfProject() {
  const pids = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cwd = readlinkSync(`/proc/${name}/cwd`);
      if (cwd !== dir && !cwd.startsWith(`${dir}/`)) continue;
      const words = readFileSync(`/proc/${name}/cmdline`, "latin1").split("\0");
      if (words[1] === "worker" && words[2] === "start") pids.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

async function endWorkers() {
  for (const pid of workersOfProject()) process.kill(pid, "SIGTERM");
  const deadline = Date.now() + 3000;
  while (workersOfProject().length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
  for (const pid of workersOfProject()) process.kill(pid, "SIGKILL");
}

before(async () => {
  dir = realpathSync(mkdtempSync(join(tmpdir(), "orv-openapi-")));
  mkdirSync(join(dir, ".orv", "workspace", "memory"), { recursive: true });
  writeFileSync(join(dir, ".orv", "workspace", "memory", "drinks.md"), NOTES);
  mkdirSync(join(dir, "MCP-servers", "orv-console"), { recursive: true });
  sql(join(dir, "MCP-servers", "orv-console", "gateway.db"), GATEWAY_SCHEMA);

  daemon = spawn(ORV, ["daemon", "start"], {
    cwd: dir,
    stdio: ["ignore", "ignore", "pipe"],
    env: {
      PATH: process.env.PATH,
      HOME: dir,
      ORV_PROJECT_PATH: dir,
      ORV_API_PORT: "0",
      ORV_MAX_PROCESSES: "100000",
      ORV_MODEL_HUB_ENDPOINT: "http://127.0.0.1:9",
    },
  });
  daemon.stderr.setEncoding("utf8");
  daemon.stderr.on("data", (chunk) => (stderrText += chunk));
  exited = new Promise((resolve) => daemon.on("exit", (code, signal) => resolve(code ?? signal)));

  const listening = await waitFor(/\[orv-core\] HTTP API listening on 127\.0\.0\.1:(\d+)\n/);
  port = Number(listening[1]);
  token = readFileSync(join(dir, ".orv", "console.token"), "utf8").trim();
  await waitFor(/initial sync complete: [1-9]\d* chunks indexed/);

  const res = await fetch(`http://127.0.0.1:${port}/openapi.json`);
  assert.equal(res.status, 200);
  docText = await res.text();
  doc = JSON.parse(docText);
});

after(async () => {
  if (daemon && daemon.exitCode === null && daemon.signalCode === null) {
    daemon.kill("SIGTERM");
    let timer;
    const late = new Promise((r) => (timer = setTimeout(() => r("still running"), 10000)));
    const ended = await Promise.race([exited, late]);
    clearTimeout(timer);
    if (ended === "still running") {
      daemon.kill("SIGKILL");
      await exited;
    }
  }
  if (dir) {
    await endWorkers();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("the schema validator finds the served document valid OpenAPI 3.1", async () => {
  const validator = new Validator();
  const result = await validator.validate(structuredClone(doc));
  assert.equal(result.valid, true, JSON.stringify(result.errors, null, 2));
  assert.equal(validator.version, "3.1");
});

test("the linter's spec rules find no error in the served document", async () => {
  const file = join(dir, "openapi.json");
  writeFileSync(file, docText);
  const home = join(dir, "lint-home");
  mkdirSync(home, { recursive: true });
  let stdout;
  try {
    ({ stdout } = await run(join(here, "node_modules", ".bin", "redocly"),
      ["lint", "--extends=spec", "--format=json", file], {
        cwd: home,
        env: {
          PATH: process.env.PATH,
          HOME: home,
          NO_COLOR: "1",
          REDOCLY_TELEMETRY: "off",
          REDOCLY_SUPPRESS_NOTIFICATIONS: "true",
          REDOCLY_SUPPRESS_UPDATE_NOTICE: "true",
        },
      }));
  } catch (failed) {
    // It exits non-zero when it finds errors; the report is still there.
    stdout = failed.stdout;
    assert.ok(stdout?.includes("totals"), `the linter did not run: ${failed.message}\n${failed.stderr}`);
  }
  const report = JSON.parse(stdout);
  const errors = report.problems.filter((p) => p.severity === "error");
  assert.equal(report.totals.errors, 0, JSON.stringify(errors, null, 2));
});

// --- list answers against their documented schemas ---

// Only a name for Ajv to resolve the document's "#/components/…" against;
// nothing is fetched.
const DOC_ID = "https://orv.invalid/openapi.json";

function pointer(...parts) {
  return "#/" + parts.map((p) => String(p).replaceAll("~", "~0").replaceAll("/", "~1")).join("/");
}

let ajv;
function answerValidator(method, path) {
  if (!ajv) {
    ajv = new Ajv2020({ allErrors: true, strict: true, allowUnionTypes: true });
    addFormats(ajv);
    // The document's own members and OpenAPI's schema keywords are not JSON
    // Schema's; Ajv passes over them.
    ajv.addVocabulary(["openapi", "info", "servers", "security", "components", "paths",
      "example", "discriminator", "xml", "externalDocs"]);
    ajv.addSchema(doc, DOC_ID);
  }
  const at = pointer("paths", path, method, "responses", "200", "content", "application/json", "schema");
  const validate = ajv.getSchema(DOC_ID + at);
  assert.ok(validate, `no 200 schema at ${at}`);
  return validate;
}

async function seed() {
  const core = join(dir, "orv-core.db");
  // Servers: two registered through the route, one row as an older tool left
  // it (no connection type, no configuration, no health); tools with and
  // without a description and a schema.
  await created("POST", "/api/servers", {
    name: "alpha", connection_type: { STDIO: { command: "echo", args: ["hi"] } }, description: null, tags: ["x"],
  });
  await created("POST", "/api/servers", {
    name: "beta",
    connection_type: { HTTP: { url: "http://127.0.0.1:9/mcp", headers: { Authorization: "Bearer s3cret" } } },
  });
  sql(core, `INSERT INTO mcp_servers (name, command, args) VALUES ('gamma', 'cat', '[]');
    INSERT INTO tools (server_id, name, description, input_schema)
      SELECT id, 'bare_tool', NULL, NULL FROM mcp_servers WHERE name = 'alpha';
    INSERT INTO tools (server_id, name, description, input_schema)
      SELECT id, 'full_tool', 'Looks a word up', '{"type":"object","properties":{"word":{"type":"string"}}}'
      FROM mcp_servers WHERE name = 'gamma';`);

  // Automations: one without actions (stored as the text "null"), one with
  // everything and a run, one row with a null trigger and no state.
  await created("POST", "/api/automations", { name: "nightly", trigger: { kind: "schedule" } });
  await created("POST", "/api/automations", {
    name: "full", description: "all fields", trigger: { kind: "mail" }, actions: [{ type: "log" }],
    notify: { channel: "web" }, interval_minutes: 30, enabled: false, post_to_chat: true, max_events_per_run: 3,
  });
  sql(core, `INSERT INTO automations (name, trigger_json, actions_json, state_json) VALUES ('bare', 'null', 'null', NULL);
    INSERT INTO automation_runs (automation_id, events_matched, success)
      SELECT id, 2, 1 FROM automations WHERE name = 'full';`);

  // Scheduled tasks: one through the route, one that never ran and has no
  // next run.
  await created("POST", "/api/schedule", {
    name: "daily", schedule: "0 9 * * *", schedule_type: "cron", payload_type: "query", payload: "status",
  });
  sql(core, `INSERT INTO scheduled_tasks (name, schedule, payload, next_run_at, last_run_at)
    VALUES ('stalled', 'not a schedule', 'x', NULL, NULL);`);

  // Hooks: two through the route, three whose configuration other tools
  // wrote as a number, a text and nothing.
  await created("POST", "/api/hooks", { name: "gate", event_name: "PreToolUse", hook_type: "command", hook_command: "true" });
  await created("POST", "/api/hooks", {
    name: "matched", event_name: "PostToolUse", hook_type: "command", hook_command: "true",
    matcher_type: "tool", matcher_value: "Bash", hook_config: { timeout: 5 }, priority: 3,
  });
  sql(core, `INSERT INTO hooks (name, event_name, hook_command, hook_config) VALUES
    ('numbered', 'Stop', 'true', '42'), ('texted', 'Stop', 'true', '"text"'), ('plain', 'Stop', 'true', NULL);`);
}

let seeded;
function seededOnce() {
  seeded ??= seed();
  return seeded;
}

// Each list answer: the list it holds and the names it must show.
const LISTS = [
  { method: "get", path: "/api/servers", list: "servers", names: ["alpha", "beta", "gamma"] },
  { method: "get", path: "/api/tools", list: "tools", names: ["bare_tool", "full_tool"] },
  { method: "get", path: "/api/automations", list: "automations", names: ["nightly", "full", "bare"] },
  { method: "get", path: "/api/schedule", list: "tasks", names: ["daily", "stalled"] },
  { method: "get", path: "/api/hooks", list: "hooks", names: ["gate", "matched", "numbered", "texted", "plain"] },
  { method: "post", path: "/api/memory/search", body: { query: "tea" }, list: "results" },
  { method: "post", path: "/api/v2/memory/recall", body: { query: "tea" }, list: "items" },
  {
    method: "post", path: "/api/v2/channels/turns",
    body: { principal_id: "principal:self:1", surface: "web", role: "user", content: "hello" },
  },
];

for (const c of LISTS) {
  test(`${c.method.toUpperCase()} ${c.path} answers as its documented schema says`, async () => {
    await seededOnce();
    const validate = answerValidator(c.method, c.path);
    const r = await api(c.method.toUpperCase(), c.path, c.body);
    assert.equal(r.status, 200, r.text);
    const answer = JSON.parse(r.text);
    assert.ok(validate(answer), `${ajv.errorsText(validate.errors)}\n${JSON.stringify(answer, null, 2)}`);
    if (!c.list) return;
    const items = answer.data[c.list];
    assert.ok(items.length > 0, `an empty ${c.list} list proves nothing: ${r.text}`);
    if (c.names) {
      const shown = items.map((item) => item.name);
      for (const name of c.names) assert.ok(shown.includes(name), `${name} not among ${shown}`);
    }
    // Where the items have a schema of their own, the route sends exactly
    // the members it documents.
    const listSchema = doc.paths[c.path][c.method].responses["200"].content["application/json"].schema
      .properties.data.properties[c.list];
    const ref = listSchema.items?.$ref;
    if (ref) {
      assert.ok(ref.startsWith("#/components/schemas/"), ref);
      const documented = Object.keys(doc.components.schemas[ref.slice("#/components/schemas/".length)].properties);
      for (const item of items) assert.deepEqual(Object.keys(item).sort(), documented.sort(), JSON.stringify(item));
    }
  });
}
