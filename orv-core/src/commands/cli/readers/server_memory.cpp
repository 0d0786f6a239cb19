// The field readers of the credentials, daemon and worker groups (see readers.h).
#include "cli/commands/server_memory.h"
#include "cli/parser/field_reader.h"

namespace orv::cli {

template void FieldReader::group(cmd::CredentialsCommand&);
template void FieldReader::group(cmd::DaemonCommand&);
template void FieldReader::group(cmd::WorkerCommand&);

}  // namespace orv::cli
