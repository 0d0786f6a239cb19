// orv-core's MCP server over standard input and output, driven by real
// clients: the SDK's client (with its Ajv validator compiling every input
// schema) and the inspector's command-line client; and the exact reply lines
// a client reads, written byte for byte.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { AjvJsonSchemaValidator } from "@modelcontextprotocol/sdk/validation/ajv";

const ORV = process.env.ORV_CORE_BIN;
assert.ok(ORV, "ORV_CORE_BIN names the built orv-core");

function project() {
  const dir = mkdtempSync(join(tmpdir(), "orv-interop-stdio-"));
  mkdirSync(join(dir, "fixture", "inner"), { recursive: true });
  writeFileSync(join(dir, "fixture", "zeta.txt"), "z");
  writeFileSync(join(dir, "fixture", "alpha.md"), "a");
  writeFileSync(join(dir, "fixture", "Beta.txt"), "b");
  return dir;
}

// The transport hands the child only a few variables of its own, so the
// project is named explicitly.
async function connect(dir, flags = []) {
  const transport = new StdioClientTransport({
    command: ORV,
    args: ["mcp-server", ...flags],
    env: { ORV_PROJECT_PATH: dir, HOME: dir, PATH: process.env.PATH },
    cwd: dir,
    stderr: "pipe",
  });
  const client = new Client({ name: "orv-interop", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

test("the SDK client lists the tools each profile allows", async () => {
  const dir = project();
  try {
    const cases = [
      [[], 29],
      [["--profile", "dev"], 18],
      [["--profile", "memory"], 6],
      [["--profile", "memory", "--allow-remember"], 7],
      [["--profile", "custom:qc_brief"], 1],
    ];
    for (const [flags, count] of cases) {
      const client = await connect(dir, flags);
      try {
        const { tools } = await client.listTools();
        assert.equal(tools.length, count, flags.join(" "));
      } finally {
        await client.close();
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("every input schema is an object schema the SDK's Ajv validator compiles", async () => {
  const dir = project();
  const client = await connect(dir);
  try {
    const { tools } = await client.listTools();
    const validator = new AjvJsonSchemaValidator();
    const names = new Set();
    for (const tool of tools) {
      names.add(tool.name);
      const schema = tool.inputSchema;
      assert.equal(schema.type, "object", tool.name);
      for (const key of ["oneOf", "anyOf", "allOf"])
        assert.ok(!(key in schema), `${tool.name} has a top-level ${key}`);
      assert.doesNotThrow(() => validator.getValidator(schema), tool.name);
    }
    assert.equal(names.size, 29);
    assert.equal(await client.ping().then(() => "pong"), "pong");
  } finally {
    await client.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("the SDK client calls a workspace tool and reads a tool error", async () => {
  const dir = project();
  const client = await connect(dir);
  try {
    const listed = await client.callTool({ name: "qc_workspace_list_dir", arguments: { path: "fixture" } });
    assert.notEqual(listed.isError, true);
    assert.equal(listed.content[0].type, "text");
    assert.deepEqual(listed.content[0].text.split("\n"), ["Beta.txt", "alpha.md", "inner", "zeta.txt"]);

    const missing = await client.callTool({ name: "qc_workspace_read_file", arguments: { path: "fixture/nope.txt" } });
    assert.equal(missing.isError, true);
    assert.equal(missing.content[0].text, "path not found: fixture/nope.txt: No such file or directory");
  } finally {
    await client.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

const inspector = join(
  import.meta.dirname ?? new URL(".", import.meta.url).pathname,
  "node_modules/@modelcontextprotocol/inspector/cli/build/cli.js",
);

async function inspect(dir, args, flags = []) {
  const { stdout } = await promisify(execFile)(
    process.execPath,
    [inspector, ...args, "--", ORV, "mcp-server", ...flags],
    { env: { ...process.env, ORV_PROJECT_PATH: dir, HOME: dir }, cwd: dir, timeout: 60000 },
  );
  return JSON.parse(stdout);
}

test("the inspector's command-line client lists and calls the same", async () => {
  const dir = project();
  try {
    const full = await inspect(dir, ["--cli", "--method", "tools/list"]);
    assert.equal(full.tools.length, 29);
    const memory = await inspect(dir, ["--cli", "--method", "tools/list"], ["--profile", "memory"]);
    assert.equal(memory.tools.length, 6);
    const listed = await inspect(dir, [
      // --tool-arg takes every word up to the next option.
      "--cli", "--tool-arg", "path=fixture", "--method", "tools/call", "--tool-name", "qc_workspace_list_dir",
    ]);
    assert.deepEqual(listed.content[0].text.split("\n"), ["Beta.txt", "alpha.md", "inner", "zeta.txt"]);
    assert.equal(listed.context.presence.cwd, dir);
    assert.deepEqual(listed.context.memories, []);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// Writes `input` to a fresh server and returns what it wrote, its stderr and code.
function raw(dir, input, flags = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(ORV, ["mcp-server", ...flags], {
      env: { ORV_PROJECT_PATH: dir, HOME: dir, PATH: process.env.PATH },
      cwd: dir,
    });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    child.on("error", reject);
    child.on("close", (code) => resolve({ out, err, code }));
    child.stdin.end(input);
  });
}

test("exact reply lines", async () => {
  const dir = project();
  try {
    const session = await raw(
      dir,
      [
        '{"jsonrpc":"2.0","id":7,"method":"ping"}',
        '{"jsonrpc":"2.0","method":"ping"}',
        "{",
        '{"jsonrpc":"2.0","id":8,"method":"ping"}',
        '{"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"qc_nope"}}',
        "",
      ].join("\n"),
    );
    assert.equal(session.code, 0);
    assert.equal(
      session.out,
      '{"id":7,"jsonrpc":"2.0","result":{}}\n' +
        '{"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"}\n' +
        '{"id":8,"jsonrpc":"2.0","result":{}}\n' +
        '{"error":{"code":-32601,"message":"Tool not found: qc_nope"},"id":9,"jsonrpc":"2.0"}\n',
    );

    const denied = await raw(
      dir,
      '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"qc_remind","arguments":{}}}\n',
      ["--profile", "memory"],
    );
    assert.equal(
      denied.out,
      '{"error":{"code":-32601,"message":"tool \'qc_remind\' is not available to this client (profile: memory)"},"id":1,"jsonrpc":"2.0"}\n',
    );

    const single = await raw(dir, '{"jsonrpc":"2.0","id":2,"method":"tools/list"}\n', ["--tool", "qc_skills_create"]);
    assert.equal(
      single.out,
      '{"error":{"code":-32601,"message":"Unknown tool: qc_skills_create"},"id":2,"jsonrpc":"2.0"}\n',
    );

    const bad = await raw(dir, "", ["--profile", "memory+remember"]);
    assert.equal(bad.code, 1);
    assert.equal(bad.out, "");
    assert.equal(bad.err, "Error: unknown profile 'memory+remember' (full | dev | memory | custom:a,b)\n");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
