// Every qc_ tool of orv-core's MCP server called through the SDK's client
// over standard input and output: each answers with its own handler, each
// result passes the SDK's result check, and the results of calls that
// succeed carry the "context" member; the profiles decide what a client may
// call and whether the context reaches it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { CallToolResultSchema } from "@modelcontextprotocol/sdk/types.js";

const ORV = process.env.ORV_CORE_BIN;
assert.ok(ORV, "ORV_CORE_BIN names the built orv-core");

const MARKER = "standing note 5521";

// A project whose workspace holds a MEMORY.md the summary must show.
function project() {
  const dir = mkdtempSync(join(tmpdir(), "orv-interop-tools-"));
  mkdirSync(join(dir, ".orv", "workspace"), { recursive: true });
  writeFileSync(join(dir, ".orv", "workspace", "MEMORY.md"), MARKER);
  writeFileSync(join(dir, "note.txt"), "hello");
  return dir;
}

async function connect(dir, flags = []) {
  const transport = new StdioClientTransport({
    command: ORV,
    args: ["mcp-server", ...flags],
    env: { ORV_PROJECT_PATH: dir, HOME: dir, PATH: process.env.PATH, ORV_TZ: "UTC" },
    cwd: dir,
    stderr: "pipe",
  });
  const client = new Client({ name: "orv-interop-tools", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

// Arguments that take each tool past its argument checks where that is
// cheap and local; the rest are called with none and answer their own
// missing-argument error.
const ARGUMENTS = {
  qc_workspace_read_file: { path: "note.txt", query: "hello" },
  qc_workspace_list_dir: {},
  qc_remind: { text: "stretch", at: "in 20m" },
  qc_schedule_add: { query: "check mail", schedule: "every 1h" },
  qc_search_skills: { keyword: "zzz" },
  qc_memory_search: { query: "anything" },
};

function assertContext(name, result, dir) {
  const context = result.context;
  assert.equal(typeof context, "object", `${name} has no context`);
  assert.deepEqual(Object.keys(context).sort(), ["memories", "presence", "workspace_summary"], name);
  // No daemon runs here: the search for the context finds nothing.
  assert.deepEqual(context.memories, [], name);
  assert.equal(context.presence.cwd, dir, name);
  assert.equal(context.presence.project_name, dir.split("/").pop(), name);
  assert.equal(typeof context.workspace_summary, "string", name);
}

test("every tool answers through its own handler, and successes carry the context", async () => {
  const dir = project();
  const client = await connect(dir);
  try {
    const { tools } = await client.listTools();
    assert.equal(tools.length, 29);
    const succeeded = new Set();
    for (const { name } of tools) {
      // callTool checks the result against the SDK's result schema and
      // throws when it does not conform.
      const result = await client.callTool({ name, arguments: ARGUMENTS[name] ?? {} }, CallToolResultSchema);
      assert.ok(Array.isArray(result.content) && result.content.length > 0, `${name} has no content`);
      for (const item of result.content)
        assert.doesNotMatch(item.text ?? "", /is not available in this build yet/, name);
      if (result.isError === true) {
        assert.equal(result.context, undefined, `${name}: an error result carries no context`);
        continue;
      }
      succeeded.add(name);
      assertContext(name, result, dir);
      assert.ok(result.context.workspace_summary.includes(MARKER), name);
    }
    // The calls above that must succeed whatever else the project holds.
    for (const name of ["qc_workspace_read_file", "qc_workspace_list_dir", "qc_remind", "qc_schedule_add",
                        "qc_schedule_list", "qc_list_skills", "qc_brief", "qc_doc_list"])
      assert.ok(succeeded.has(name), `${name} failed`);

    const reminded = await client.callTool({ name: "qc_remind", arguments: { text: "call mom", at: "in 20m" } });
    assert.match(
      reminded.content[0].text,
      /^Reminder set for .+ \(task \d+\)\. It will text: "call mom"\. Tell the person this exact day and time\.$/,
    );
  } finally {
    await client.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a dev client is refused qc_server_tool and gets no context", async () => {
  const dir = project();
  const client = await connect(dir, ["--profile", "dev"]);
  try {
    const { tools } = await client.listTools();
    assert.equal(tools.length, 18);
    assert.ok(!tools.some((t) => t.name === "qc_server_tool"));
    await assert.rejects(
      client.callTool({ name: "qc_server_tool", arguments: { server_name: "x", tool_name: "y" } }),
      (error) => {
        assert.equal(error.code, -32601);
        assert.match(error.message, /tool 'qc_server_tool' is not available to this client \(profile: dev\)$/);
        return true;
      },
    );
    // Under any profile but full a result keeps only the protocol's own
    // members, so neither the workspace block nor the memories leave.
    const read = await client.callTool({ name: "qc_workspace_read_file", arguments: { path: "note.txt" } });
    assert.deepEqual(read, { content: [{ type: "text", text: "hello" }] });
  } finally {
    await client.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
