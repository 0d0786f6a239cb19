// The single-tool catalogue: exact-name look-up, the reply forms with the
// request's id, and which definitions match the full list.
#include "mcp_server/single_tool.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "mcp_server/catalogue.h"
#include "mcp_server/context.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// Checks the single-tool replies from the outside, through single_tool_reply and, in the last
// test, single_tool_list. Names that must miss are compared with the complete error text, and ids
// of several JSON types must come back on both the success and the error path. The full catalogue
// then serves as the reference: each of its entries but one is looked up alone and must equal the
// full entry or differ from it, depending on a fixed set of names. Some replies are also pinned as
// exact text, so a change of wording in those definitions has to be made here as well.
TEST(SingleTool, UnknownNamesAnswerTheErrorReply) {
  for (const std::string name : {"qc_skills_create", "QC_REMIND", "qc_remind ", " qc_remind",
                                 "qc_remin", "", "qc_nope"}) {
    const json reply = single_tool_reply("portable", name, std::nullopt);
    EXPECT_EQ(reply.dump(), R"j({"error":{"code":-32601,"message":"Unknown tool: )j" + name +
                                R"j("},"id":null,"jsonrpc":"2.0"})j")
        << "[" << name << "]";
  }
}

// Each id is tried with a known and an unknown name, because result and error replies are built by
// separate calls.
TEST(SingleTool, IdComesBackUnchanged) {
  // json(nullptr) is an id that is present and null, unlike the std::nullopt at the end of this
  // test; both must read as null in the reply.
  for (const json& id : {json(7), json("abc"), json(nullptr), json(-1.5), json::object({{"k", 1}})}) {
    EXPECT_EQ(single_tool_reply("portable", "qc_brief", id).at("id"), id) << id.dump();
    EXPECT_EQ(single_tool_reply("portable", "nope", id).at("id"), id) << id.dump();
  }
  EXPECT_TRUE(single_tool_reply("portable", "qc_brief", std::nullopt).at("id").is_null());
}

// Every name of the full list but qc_skills_create is known and answers its
// one definition; the schedule, reminder and workspace tools carry their own
// texts, the others are the full list's entries for the same vault.
TEST(SingleTool, EveryKnownNameAnswersItsOneDefinition) {
  // These names must match the ones in single_tool.cpp's own texts. A tool given a differing text
  // there but not listed here fails the equality check at the end of the loop.
  const std::set<std::string> own{
      "qc_schedule_add",        "qc_remind",               "qc_schedule_list",
      "qc_schedule_cancel",     "qc_schedule_pause",       "qc_schedule_resume",
      "qc_workspace_read_file", "qc_workspace_write_file", "qc_workspace_run_command",
      "qc_workspace_list_dir",  "qc_workspace_append_file"};
  // The vault must be the one used for the single replies below, or definitions that mention the
  // vault would differ for that reason alone.
  const json full = tool_definitions("work");
  int known = 0;
  for (const auto& entry : full) {
    const std::string name = entry.at("name");
    // This tool is in the full list but has no single-tool definition, so looking it up would give
    // the error reply.
    if (name == "qc_skills_create") continue;
    SCOPED_TRACE(name);
    // Counted before the assertions, so the total tells how many entries the loop reached.
    ++known;
    const json reply = single_tool_reply("work", name, json(1));
    // ASSERT rather than EXPECT, since the at("result") calls below would throw on an error reply.
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    EXPECT_FALSE(reply.contains("error"));
    // The three members are "id", "jsonrpc" and "result".
    EXPECT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply.at("result").size(), 1u);
    // A reference into reply, which therefore has to stay a named local while tools is in use.
    const json& tools = reply.at("result").at("tools");
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].at("name"), name);
    EXPECT_EQ(tools[0].at("inputSchema").at("type"), "object");
    EXPECT_FALSE(tools[0].at("inputSchema").contains("oneOf"));
    // The inequality matters as much as the equality: it fails if one of these tools falls back to
    // the full list's entry.
    if (own.count(name))
      EXPECT_NE(tools[0], entry);
    else
      EXPECT_EQ(tools[0], entry);
  }
  // Guards the loop itself: with an empty or shortened full list the checks above would pass
  // without testing much. Adding or removing a tool in the full list means changing this number.
  EXPECT_EQ(known, 28);
}

// Objects are dumped with their keys sorted, so "description" comes before "name" here although
// the source texts put the name first. Arrays keep their order, which is why "required" reads
// "text", "at" for qc_remind.
TEST(SingleTool, WrittenReplies) {
  EXPECT_EQ(single_tool_reply("portable", "qc_workspace_list_dir", json(4)).dump(),
            R"j({"id":4,"jsonrpc":"2.0","result":{"tools":[{"description":"List directory contents. Path relative to project root.","inputSchema":{"properties":{"path":{"description":"Directory path, default .","type":"string"}},"required":[],"type":"object"},"name":"qc_workspace_list_dir"}]}})j");
  // json::array is needed here: in plain braces, a list made up of pairs that start with a string
  // would become an object, and c[0] and c[1] below would not work.
  const json cases = json::array({
      {"qc_remind",
       R"j({"description":"⏰ Set a reminder that TEXTS the person's phone at a time (through their orv line), and also shows in their orv chat. Use this for 'remind me…', 'wake me up at…', 'text me at…' — never a sleep/curl script. at: 'HH:MM' (next time that clock time comes round, in the person's timezone), 'YYYY-MM-DD HH:MM' (that exact local time), or 'in 20m' / 'in 2h'.","inputSchema":{"properties":{"at":{"description":"When: 'HH:MM', 'YYYY-MM-DD HH:MM', or 'in 20m' / 'in 2h'","type":"string"},"text":{"description":"What the reminder text says, written to the person (e.g. \"⏰ Time to leave for the dentist.\")","type":"string"}},"required":["text","at"],"type":"object"},"name":"qc_remind"})j"},
      {"qc_schedule_add",
       R"j({"description":"⏰ Add a scheduled task. orv can schedule itself (e.g. 'qo autonomous continue' in 4h). Use schedule: cron ('0 * * * *'), 'every 1h', 'at 09:00', or 'in 4h' (one-shot).","inputSchema":{"properties":{"name":{"description":"Task name (optional, default: auto)","type":"string"},"one_shot":{"description":"If true, task is removed after first run (default: true when schedule is 'in Nh')","type":"boolean"},"query":{"description":"Payload to run (e.g. \"qo 'autonomous continue'\")","type":"string"},"schedule":{"description":"When to run: cron, 'every 1h', 'at 09:00', or 'in 4h' (one-shot)","type":"string"}},"required":["query","schedule"],"type":"object"},"name":"qc_schedule_add"})j"},
      {"qc_schedule_pause",
       R"j({"description":"Pause a scheduled task or reminder (keeps it, stops it running) by id or exact name. Use for 'pause', 'turn off for now', 'skip until I say'.","inputSchema":{"properties":{"id":{"description":"Task id from qc_schedule_list","type":"integer"},"name":{"description":"Task name, when the id is not known (exact match)","type":"string"}},"required":[],"type":"object"},"name":"qc_schedule_pause"})j"},
      {"qc_workspace_run_command",
       R"j({"description":"Run a shell command in the project directory. Returns stdout, stderr, exit_code.","inputSchema":{"properties":{"command":{"description":"Shell command to run","type":"string"},"timeout_secs":{"description":"Optional timeout","type":"integer"}},"required":["command"],"type":"object"},"name":"qc_workspace_run_command"})j"},
      {"qc_workspace_write_file",
       R"j({"description":"Write content to a file in the orv project. Path relative to project root.","inputSchema":{"properties":{"content":{"type":"string"},"path":{"type":"string"}},"required":["path","content"],"type":"object"},"name":"qc_workspace_write_file"})j"},
  });
  for (const auto& c : cases) {
    const std::string name = c[0];
    // Compares the dumped definition with the expected text, so spacing, escapes and non-ASCII
    // characters count too.
    EXPECT_EQ(single_tool_reply("portable", name, json(1)).at("result").at("tools")[0].dump(),
              c[1].get<std::string>())
        << name;
  }
  // The schedule tools that take an id or a name all leave both optional.
  for (const char* name : {"qc_schedule_list", "qc_schedule_cancel", "qc_schedule_resume"})
    EXPECT_EQ(single_tool_reply("portable", name, json(1))
                  .at("result").at("tools")[0].at("inputSchema").at("required"),
              json::array())
        << name;
}

// Covers the step the other tests skip, from the context's vault into the description of a tool
// without a text of its own.
TEST(SingleTool, GroupToolsTakeTheContextVault) {
  ServerContext context;
  context.vault = "portable";
  const json reply = single_tool_list(context, "qc_memory_context", std::nullopt);
  const json& tools = reply.at("result").at("tools");
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].at("name"), "qc_memory_context");
  // Looks for the vault phrase only, so the rest of the description can change freely.
  EXPECT_NE(tools[0].at("description").get<std::string>().find("(vault \"portable\" only)"),
            std::string::npos);
}

}  // namespace
}  // namespace orv::mcp_server
