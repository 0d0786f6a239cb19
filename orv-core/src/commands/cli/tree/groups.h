// The command groups whose sub-command trees have files of their own. Each
// builds its complete command: name, own arguments, sub-commands, about.
#pragma once

namespace orv::cli {

class Command;

Command mem_command();
Command credentials_command();
Command skill_command();
Command agents_command();
Command hook_command();
Command recipe_command();
Command mcp_command();
Command conversation_command();
Command board_command();
Command lenses_command();
Command brand_command();
Command cloud_command();
Command home_command();

}  // namespace orv::cli
