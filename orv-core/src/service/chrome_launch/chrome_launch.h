// The browser launcher: started under the file name "orv-chrome-launch"
// (a link to the orv-core executable), the program does not run its command
// line but starts the browser named by ORV_CHROME_EXECUTABLE with exactly its
// own arguments, and ends with the browser's exit code.
//
// Runs alone on the entry thread before anything else; it changes the
// process environment (ORV_CHROME_EXECUTABLE is removed before the browser
// starts).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::chrome_launch {

// True when this process was started under the file name
// "orv-chrome-launch". Argument zero is read from /proc/self/cmdline, so the
// entry needs to hand nothing over.
bool is_launch_invocation();
// The same decision for a given argument zero: its last path component must
// be exactly "orv-chrome-launch" (no extension, case-sensitive).
bool is_launch_invocation(std::string_view argv0);

// Serves the launcher invocation with this process's own arguments (those
// after argument zero, from /proc/self/cmdline) and returns the exit code to
// end the process with.
int probe();
// The same for a given list of arguments (those after argument zero): the
// single argument "--orv-probe" prints "orv-chrome-launch ok" and gives 0;
// otherwise ORV_CHROME_EXECUTABLE must name an absolute path of a regular
// file (else one line on standard error and 127), is removed from the
// environment, and the browser runs with the arguments.
int probe(const std::vector<std::string>& args);

// Starts `program` with argv[0] = argv.front() (the program's path when
// `argv` is empty) and the rest of `argv` as its arguments, inheriting
// standard input, output, error and the environment, waits for it and
// returns its exit code (128 + the signal when a signal ended it). When it
// cannot be started: "orv-chrome-launch: could not start <program>: <error>"
// on standard error and 126.
int run_browser(const std::filesystem::path& program, const std::vector<std::string>& argv);

}  // namespace orv::chrome_launch
