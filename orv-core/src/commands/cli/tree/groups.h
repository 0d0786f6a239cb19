// The command groups whose sub-command trees have files of their own. Each
// fills in its command's own arguments and sub-commands; the name and the
// about text come with the command, from the verb list (cli/tree/verbs.h).
#pragma once

namespace orv::cli {

class Command;

void mem_command(Command& c);
void credentials_command(Command& c);
void skill_command(Command& c);
void agents_command(Command& c);
void hook_command(Command& c);
void recipe_command(Command& c);
void mcp_command(Command& c);
void conversation_command(Command& c);
void board_command(Command& c);
void lenses_command(Command& c);
void brand_command(Command& c);
void cloud_command(Command& c);
void home_command(Command& c);

}  // namespace orv::cli
