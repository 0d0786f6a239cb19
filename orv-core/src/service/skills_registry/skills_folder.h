// Where the install keeps its skills: the one folder every skill module
// (executor, commands, proposer) resolves relative skill paths against.
#pragma once

#include <filesystem>

namespace orv::skills_registry {

// The skills folder of the install: the first existing "skills" in the
// working folder, beside the executable, in the executable's parent folder;
// else "skills" in the working folder unchecked ("./skills" when the working
// folder cannot be read). Never fails.
std::filesystem::path skills_dir();

}  // namespace orv::skills_registry
