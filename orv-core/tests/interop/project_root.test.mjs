// orv-core's MCP server started by the SDK client the way an assistant
// starts it: in the person's project (or a folder below it), with no
// ORV_PROJECT_PATH. Whatever the server writes and runs belongs to that
// project, never to the folder the program was built into.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, existsSync, readFileSync, rmSync, realpathSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const ORV = process.env.ORV_CORE_BIN;
assert.ok(ORV, "ORV_CORE_BIN names the built orv-core");

async function connect(cwd, home) {
  const transport = new StdioClientTransport({
    command: ORV,
    args: ["mcp-server"],
    env: { HOME: home, PATH: process.env.PATH, ORV_MAX_PROCESSES: "100000" },
    cwd,
    stderr: "pipe",
  });
  const client = new Client({ name: "orv-interop-root", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

function text(result) {
  assert.notEqual(result.isError, true, JSON.stringify(result));
  return result.content[0].text;
}

test("a server started in a project, or below it, writes and runs in that project", async () => {
  const programFolder = dirname(realpathSync(ORV));
  // The program's folder is a build folder, not an install; were it one,
  // it would rightly be the root and this test would say nothing.
  assert.ok(!existsSync(join(programFolder, "orv-core.db")) && !existsSync(join(programFolder, ".orv")),
    `${programFolder} holds an install's files`);
  const base = realpathSync(mkdtempSync(join(tmpdir(), "orv-interop-root-")));
  const proj = join(base, "proj");
  const deep = join(proj, "src", "deep");
  const home = join(base, "home");
  mkdirSync(join(proj, ".orv"), { recursive: true });
  mkdirSync(deep, { recursive: true });
  mkdirSync(home);
  try {
    for (const [cwd, file] of [[proj, "where.txt"], [deep, "where-deep.txt"]]) {
      const client = await connect(cwd, home);
      try {
        text(await client.callTool({ name: "qc_workspace_write_file", arguments: { path: file, content: "here" } }));
        assert.equal(readFileSync(join(proj, file), "utf8"), "here", `written from ${cwd}`);
        assert.ok(!existsSync(join(programFolder, file)), "nothing beside the program");
        const pwd = text(await client.callTool({ name: "qc_workspace_run_command", arguments: { command: "pwd" } }));
        assert.match(pwd, new RegExp(`${proj}\\n`), pwd);
      } finally {
        await client.close();
      }
    }
    assert.ok(existsSync(join(proj, "orv-core.db")), "the project's own database");
    assert.ok(!existsSync(join(deep, ".orv")) && !existsSync(join(deep, "orv-core.db")));
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
});
