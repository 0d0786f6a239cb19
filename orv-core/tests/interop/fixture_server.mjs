// An MCP server over stdio for the client tests, on the SDK's low-level
// Server. It refuses tools/call until the client has sent
// notifications/initialized and lists its tools in pages of two.
//
// Tools: echo {text} -> "Echo: <text>"; sleep {ms} -> answers "slept" after
// ms milliseconds; exit {code} -> writes lines to standard error, then
// exits; get_cpu_info -> a small CPU report; add {a, b}.
//
// Options:
//   --flood-stderr      write to standard error without pause while running
//   --banner            print a line that is not JSON, and a blank one, first
//   --reject-versions V,W  answer initialize offering V or W with an error
//                       (with it, every initialize is noted on standard error)
//   --pid-file PATH     write the pids of this process and of a grandchild
//                       it starts (a sleeping node) to PATH, one a line
//   --tools N           list N tools: the first N above, then "extra_<k>"
//                       ones (each with a description) past the fifth
//   --bare-tools        also list "bare" (no description), "blank" (an empty
//                       description) and a tool with an empty name
//   --init-error TEXT   answer initialize with an error whose message is TEXT
//   --init-silent       never answer initialize
//   --refuse-initialized  answer notifications/initialized with a "Method not
//                       found" error (it still counts as sent)
//   --silent-list KIND  never answer KIND/list (tools, prompts or resources)
//   --exit-early        write a line to standard error and exit 3 at once
//   --exit-tools        also offer send_and_exit (a change by its name),
//                       which exits 3 without answering, like exit, and
//                       close_input, which closes standard input, answers
//                       "input closed" and keeps running, so that the next
//                       request cannot be written
//   --verify-tools      also offer get_status (answers "status: all good"),
//                       get_slow (never answers), get_broken (answers isError
//                       true with "Error: broken on purpose") and send_message as
//                       --brain-tools offers it
// The same options may come from ORV_FIXTURE_ARGS (blank-separated), for
// callers that start the server with a fixed command line.
//   --discovery         also offer list_projects and list_users, which answer
//                       named entities with ids (in structuredContent and as
//                       JSON text)
//   --routing-tools     also offer send_email {to, subject, body} (a change),
//                       get_memory_info, get_disk_info {path}, list_directory
//                       {path}, read_file {path}, get_forecast {city}
//                       (required), search_memory {query, top_k},
//                       memory_store {text} and show_args, which answers the
//                       arguments it got as JSON text
//   --brain-tools       also offer send_message {to, text} (a change, nothing
//                       required), slow {ms} (answers "slow done" after ms
//                       milliseconds, 3000 when not told) and tool_error
//                       {text}, which answers isError true with its text
//                       ("tool broke" when not told)
//   --session-manager   offer only list_sessions {server_name},
//                       create_session {server_name, timeout} and
//                       call_with_session {session_id, tool_name, arguments,
//                       timeout_ms}: sessions are kept in memory ("session-1",
//                       ...; listed as JSON text of {session_id, server_name,
//                       status "active"}); a forwarded call answers JSON text
//                       of what it got, and tool_name "tool_error" answers
//                       isError true with arguments.text ("tool broke")
//   --list-text TEXT    list_sessions answers TEXT as it is
//   --intent-tools      also offer compress_image {path} (answers text with
//                       "Compressed version saved: file://<path>" on a line
//                       of its own), start_thinking_session {topic,
//                       session_id} (answers JSON text {session_id, status};
//                       "think-<n>" unless session_id is given),
//                       complete_thinking_session {session_id} and chat
//                       {message} (answers "Chat reply: <message>")
//   --create-result JSON  create_session answers the JSON result as it is
//   --answers FILE      also offer the tools named in FILE, a JSON object of
//                       tool name to answer: a text answers as text content,
//                       any other value is the call's result as it is; a
//                       tool listed already answers from FILE instead
//   --script FILE       also offer list_events, which answers each call with
//                       the next entry of FILE, a JSON array (the position is
//                       kept in FILE.pos, so it carries across server runs;
//                       past the end the last entry answers again): a string
//                       answers as text content (progress lines and all), an
//                       object {"result": R} answers R as the call's result,
//                       {"fail": TEXT} answers an error with TEXT, {"hang":
//                       true} never answers, {"sleep_ms": N, "then": E}
//                       answers E after N milliseconds; and never_answers,
//                       which never answers any call
//   --proposer-tools    also offer the tools the skill proposer learns from:
//                       list_events {day} (answers JSON text {"events":
//                       [{"title": "Standup", "at": "09:30"}]}), search_messages
//                       {query, channel} (answers JSON text {"matches":
//                       [{"from": "ada", "text": "report ready"}]}), send_message
//                       as --brain-tools offers it (a change) and feed_updates
//                       {feed} (answers JSON text {"items": [{"title": "Release
//                       notes"}]}); a tool another option offers already is
//                       not listed twice, and --script still answers
//                       list_events
// With ORV_FIXTURE_CALL_LOG set, every tools/call appends one JSON line
// {"tool", "arguments"} to that file, so tests can count what arrived.
// With ORV_FIXTURE_WIRE_LOG set, every tools/call request appends its params
// as they came on the wire (before any check, unknown tools included) as one
// JSON line to that file; {"arguments": ...} is left out when they had none.
import { appendFileSync, closeSync, readFileSync, writeFileSync } from "node:fs";
import { spawn } from "node:child_process";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import {
  CallToolRequestSchema,
  ErrorCode,
  ListToolsRequestSchema,
  McpError,
} from "@modelcontextprotocol/sdk/types.js";

const args = [...process.argv.slice(2), ...(process.env.ORV_FIXTURE_ARGS ?? "").split(" ").filter(Boolean)];
const has = (name) => args.includes(name);
const valueOf = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};

const tools = [
  { name: "echo", description: "Echoes its text", inputSchema: { type: "object", properties: { text: { type: "string" } } } },
  { name: "sleep", description: "Answers after ms milliseconds", inputSchema: { type: "object", properties: { ms: { type: "number" } } } },
  { name: "exit", description: "Writes to standard error and exits", inputSchema: { type: "object" } },
  { name: "get_cpu_info", description: "CPU facts", inputSchema: { type: "object" } },
  { name: "add", description: "Adds a and b", inputSchema: { type: "object" } },
];
if (has("--discovery")) {
  tools.push(
    { name: "list_projects", description: "Lists the projects", inputSchema: { type: "object" } },
    { name: "list_users", description: "Lists the users", inputSchema: { type: "object" } },
  );
}
if (has("--routing-tools")) {
  const obj = (properties, required) => ({ type: "object", properties, ...(required ? { required } : {}) });
  const str = { type: "string" };
  tools.push(
    { name: "send_email", description: "Sends an email", inputSchema: obj({ to: str, subject: str, body: str }, ["to"]) },
    { name: "get_memory_info", description: "Memory facts", inputSchema: obj({}) },
    { name: "get_disk_info", description: "Disk facts", inputSchema: obj({ path: str }) },
    { name: "list_directory", description: "Lists a folder", inputSchema: obj({ path: str }, ["path"]) },
    { name: "read_file", description: "Reads a file", inputSchema: obj({ path: str }, ["path"]) },
    { name: "get_forecast", description: "Weather forecast for a city", inputSchema: obj({ city: str }, ["city"]) },
    { name: "search_memory", description: "Searches the memory", inputSchema: obj({ query: str, top_k: { type: "integer" } }, ["query"]) },
    { name: "memory_store", description: "Stores a fact", inputSchema: obj({ text: str }, ["text"]) },
    { name: "show_args", description: "Answers its arguments", inputSchema: { type: "object" } },
  );
}
const sendMessage = { name: "send_message", description: "Sends a message", inputSchema: { type: "object", properties: { to: { type: "string" }, text: { type: "string" } } } };
if (has("--brain-tools")) {
  const str = { type: "string" };
  tools.push(
    sendMessage,
    { name: "slow", description: "Answers after ms milliseconds", inputSchema: { type: "object", properties: { ms: { type: "number" } } } },
    { name: "tool_error", description: "Fails with its text", inputSchema: { type: "object", properties: { text: str } } },
  );
}
if (has("--verify-tools")) {
  tools.push(
    { name: "get_status", description: "Reports the status", inputSchema: { type: "object" } },
    { name: "get_slow", description: "Never answers", inputSchema: { type: "object" } },
    { name: "get_broken", description: "Fails on purpose", inputSchema: { type: "object" } },
  );
  if (!has("--brain-tools")) tools.push(sendMessage);
}
if (has("--intent-tools")) {
  const str = { type: "string" };
  tools.push(
    { name: "compress_image", description: "Compresses an image file", inputSchema: { type: "object", properties: { path: str } } },
    { name: "start_thinking_session", description: "Opens a thinking session", inputSchema: { type: "object", properties: { topic: str, session_id: str } } },
    { name: "complete_thinking_session", description: "Closes a thinking session", inputSchema: { type: "object", properties: { session_id: str } } },
    { name: "chat", description: "Answers a message", inputSchema: { type: "object", properties: { message: str } } },
  );
}
if (has("--exit-tools"))
  tools.push(
    { name: "send_and_exit", description: "Exits without answering", inputSchema: { type: "object" } },
    { name: "close_input", description: "Closes standard input", inputSchema: { type: "object" } },
  );
let thinking = 0;
if (has("--session-manager")) {
  const obj = (properties) => ({ type: "object", properties });
  tools.length = 0;
  tools.push(
    { name: "list_sessions", description: "Lists a server's sessions", inputSchema: obj({ server_name: { type: "string" } }) },
    { name: "create_session", description: "Opens a session", inputSchema: obj({ server_name: { type: "string" }, timeout: { type: "integer" } }) },
    { name: "call_with_session", description: "Calls a tool within a session", inputSchema: { type: "object" } },
  );
}
const scriptFile = valueOf("--script");
if (scriptFile)
  tools.push(
    { name: "list_events", description: "Answers the next scripted output", inputSchema: { type: "object" } },
    { name: "never_answers", description: "Never answers", inputSchema: { type: "object" } },
  );
if (has("--proposer-tools")) {
  const str = { type: "string" };
  const offered = [
    { name: "list_events", description: "Lists the calendar's events", inputSchema: { type: "object", properties: { day: str } } },
    { name: "search_messages", description: "Searches the messages", inputSchema: { type: "object", properties: { query: str, channel: str } } },
    sendMessage,
    { name: "feed_updates", description: "Lists a feed's new items", inputSchema: { type: "object", properties: { feed: str } } },
  ];
  for (const tool of offered) if (!tools.some((t) => t.name === tool.name)) tools.push(tool);
}
// The next entry of the script, moving its position on.
const nextScripted = () => {
  const script = JSON.parse(readFileSync(scriptFile, "utf8"));
  const posFile = `${scriptFile}.pos`;
  let pos = 0;
  try {
    pos = Number(readFileSync(posFile, "utf8")) || 0;
  } catch {}
  writeFileSync(posFile, String(pos + 1));
  return script[Math.min(pos, script.length - 1)];
};
const answersFile = valueOf("--answers");
const answers = answersFile ? JSON.parse(readFileSync(answersFile, "utf8")) : {};
for (const name of Object.keys(answers))
  if (!tools.some((t) => t.name === name))
    tools.push({ name, description: `Answers from ${answersFile}`, inputSchema: { type: "object" } });
const sessions = [];
const PAGE = 2;

if (has("--exit-early")) {
  process.stderr.write("fixture: exiting early\n", () => process.exit(3));
  await new Promise(() => {});
}

const wanted = valueOf("--tools");
if (wanted !== undefined) {
  const n = Number(wanted);
  for (let k = tools.length + 1; k <= n; ++k)
    tools.push({ name: `extra_${k}`, description: `Extra tool ${k}`, inputSchema: { type: "object" } });
  tools.length = Math.min(tools.length, n);
}
if (has("--bare-tools")) {
  tools.push({ name: "bare", inputSchema: { type: "object" } });
  tools.push({ name: "blank", description: "", inputSchema: { type: "object" } });
  tools.push({ name: "", description: "Nameless", inputSchema: { type: "object" } });
}
const entities = (key, list) => ({
  content: [{ type: "text", text: JSON.stringify({ [key]: list }) }],
  structuredContent: { [key]: list },
});

const server = new Server({ name: "orv-fixture", version: "1.0.0" }, { capabilities: { tools: {} } });

server.setRequestHandler(ListToolsRequestSchema, async (request) => {
  const start = Number(request.params?.cursor ?? 0);
  const page = tools.slice(start, start + PAGE);
  const next = start + PAGE < tools.length ? String(start + PAGE) : undefined;
  return next === undefined ? { tools: page } : { tools: page, nextCursor: next };
});

const text = (t) => ({ content: [{ type: "text", text: t }] });

server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const a = request.params.arguments ?? {};
  if (!tools.some((t) => t.name === request.params.name))
    throw new McpError(ErrorCode.MethodNotFound, `Unknown tool: ${request.params.name}`);
  const callLog = process.env.ORV_FIXTURE_CALL_LOG;
  if (callLog) appendFileSync(callLog, JSON.stringify({ tool: request.params.name, arguments: a }) + "\n");
  if (Object.hasOwn(answers, request.params.name)) {
    const answer = answers[request.params.name];
    return typeof answer === "string" ? text(answer) : answer;
  }
  if (scriptFile && request.params.name === "never_answers") return new Promise(() => {});
  if (scriptFile && request.params.name === "list_events") {
    let entry = nextScripted();
    if (entry && entry.sleep_ms) {
      await new Promise((r) => setTimeout(r, entry.sleep_ms));
      entry = entry.then;
    }
    if (typeof entry === "string") return text(entry);
    if (entry && entry.hang) return new Promise(() => {});
    if (entry && typeof entry.fail === "string") throw new McpError(ErrorCode.InternalError, entry.fail);
    return entry.result;
  }
  switch (request.params.name) {
    case "list_sessions":
      if (valueOf("--list-text") !== undefined) return text(valueOf("--list-text"));
      return text(JSON.stringify(sessions.filter((x) => x.server_name === a.server_name)));
    case "create_session": {
      if (valueOf("--create-result") !== undefined) return JSON.parse(valueOf("--create-result"));
      const session = { session_id: `session-${sessions.length + 1}`, server_name: a.server_name, status: "active" };
      sessions.push(session);
      return text(JSON.stringify({ session_id: session.session_id, status: "active" }));
    }
    case "call_with_session":
      if (a.tool_name === "tool_error")
        return { content: [{ type: "text", text: a.arguments?.text || "tool broke" }], isError: true };
      return text(JSON.stringify(a));
    case "compress_image":
      return text(`Image compressed.\nCompressed version saved: file://${a.path}\nOriginal kept.`);
    case "start_thinking_session":
      thinking += 1;
      return text(JSON.stringify({ session_id: a.session_id ?? `think-${thinking}`, status: "active" }));
    case "complete_thinking_session":
      return text(`Thinking session ${a.session_id} completed`);
    case "chat":
      return text(`Chat reply: ${a.message ?? ""}`);
    case "send_email":
      return text(`sent to ${a.to}`);
    case "get_memory_info":
      return text(JSON.stringify({ total_mb: 8192, free_mb: 4096 }));
    case "get_disk_info":
      return text(JSON.stringify({ path: a.path ?? null, total_gb: 256, free_gb: 128 }));
    case "list_directory":
      return text(`entries of ${a.path}: a.txt, b.txt`);
    case "read_file":
      return text(`contents of ${a.path}`);
    case "get_forecast":
      return text(`Forecast for ${a.city}: sunny`);
    case "search_memory":
    case "memory_store":
    case "show_args":
      return text(JSON.stringify(a));
    case "echo":
      return text(`Echo: ${a.text}`);
    case "send_message":
      return text(`message sent to ${a.to ?? "nobody"}`);
    case "list_events":
      return text(JSON.stringify({ events: [{ title: "Standup", at: "09:30" }] }));
    case "search_messages":
      return text(JSON.stringify({ matches: [{ from: "ada", text: "report ready" }] }));
    case "feed_updates":
      return text(JSON.stringify({ items: [{ title: "Release notes" }] }));
    case "slow":
      await new Promise((r) => setTimeout(r, Number(a.ms ?? 3000)));
      return text("slow done");
    case "tool_error":
      return { content: [{ type: "text", text: a.text || "tool broke" }], isError: true };
    case "sleep":
      await new Promise((r) => setTimeout(r, Number(a.ms ?? 0)));
      return text("slept");
    case "exit":
    case "send_and_exit":
      process.stderr.write("fixture: first line\nfixture: shutting down\n", () => process.exit(Number(a.code ?? 3)));
      return new Promise(() => {});
    case "close_input":
      setInterval(() => {}, 1000);
      setImmediate(() => {
        // Destroying the stream leaves descriptor 0 open: close it too.
        process.stdin.destroy();
        setImmediate(() => closeSync(0));
      });
      return text("input closed");
    case "get_status":
      return text("status: all good");
    case "get_slow":
      return new Promise(() => {});
    case "get_broken":
      return { content: [{ type: "text", text: "Error: broken on purpose" }], isError: true };
    case "get_cpu_info":
      return text(JSON.stringify({ cores: 4, model: "Fixture CPU", usage_percent: 12.5 }));
    case "add":
      return text(String(Number(a.a) + Number(a.b)));
    case "list_projects":
      return entities("projects", [{ id: "p1", name: "Alpha" }, { id: "p2", name: "Beta" }]);
    case "list_users":
      return entities("users", [{ id: "u1", name: "Ada" }]);
    default:
      throw new McpError(ErrorCode.MethodNotFound, `Unknown tool: ${request.params.name}`);
  }
});

if (has("--banner")) process.stdout.write("fixture server starting\n\n");

const pidFile = valueOf("--pid-file");
if (pidFile) {
  const grandchild = spawn(process.execPath, ["-e", "setInterval(() => {}, 1000)"], { stdio: "ignore" });
  writeFileSync(pidFile, `${process.pid}\n${grandchild.pid}\n`);
}

if (has("--flood-stderr")) {
  const chunk = "fixture: noise ".repeat(4096) + "\n";
  const flood = () => {
    if (process.stderr.write(chunk)) setImmediate(flood);
    else process.stderr.once("drain", flood);
  };
  flood();
}

// Calls are judged in arrival order, before the SDK's asynchronous dispatch
// could let a call that came first overtake the notification.
const transport = new StdioServerTransport();
await server.connect(transport);
let initialized = false;
const dispatch = transport.onmessage;
const rejected = (valueOf("--reject-versions") ?? "").split(",").filter(Boolean);
const wireLog = process.env.ORV_FIXTURE_WIRE_LOG;
transport.onmessage = (message, extra) => {
  if (wireLog && message.method === "tools/call") appendFileSync(wireLog, JSON.stringify(message.params ?? null) + "\n");
  if (message.method === "initialize" && has("--init-silent")) return;
  if (message.method === "initialize" && valueOf("--init-error") !== undefined) {
    transport.send({ jsonrpc: "2.0", id: message.id, error: { code: ErrorCode.InternalError, message: valueOf("--init-error") } });
    return;
  }
  const silent = valueOf("--silent-list");
  if (silent && message.method === `${silent}/list`) return;
  if (message.method === "notifications/initialized" && has("--refuse-initialized")) {
    initialized = true;
    transport.send({ jsonrpc: "2.0", id: null, error: { code: ErrorCode.MethodNotFound, message: "Method not found" } });
    return;
  }
  if (message.method === "initialize") {
    const version = message.params?.protocolVersion;
    if (has("--reject-versions")) process.stderr.write(`fixture: initialize ${version}\n`);
    if (rejected.includes(version)) {
      transport.send({ jsonrpc: "2.0", id: message.id, error: { code: ErrorCode.InvalidParams, message: `Unsupported protocol version ${version}` } });
      return;
    }
  }
  if (message.method === "notifications/initialized") initialized = true;
  if (message.method === "tools/call" && !initialized) {
    transport.send({ jsonrpc: "2.0", id: message.id, error: { code: ErrorCode.InvalidRequest, message: "Server not initialized" } });
    return;
  }
  dispatch(message, extra);
};
