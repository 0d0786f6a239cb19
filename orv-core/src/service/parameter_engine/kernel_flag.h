// Whether this process runs sentences for the command line's in-process
// brain run, which only changes the wording of one trace line of the
// engine. A process-wide flag rather than an environment variable: the
// process has other threads reading the environment by then, and setenv
// would race with them. Thread-safe.
#pragma once

namespace orv::parameter_engine {

void set_kernel_run(bool on);
// True once set_kernel_run(true) was called, or while KVARA_KERNEL is set
// in the environment (by whoever started the process).
bool kernel_run();

}  // namespace orv::parameter_engine
