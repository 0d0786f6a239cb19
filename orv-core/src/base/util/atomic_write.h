// Whole-file writes that readers in other processes never see half done.
//
// The bytes go to a temporary file in the target's folder, are flushed to
// the disk (fsync) and the temporary file is then renamed over the target,
// so a reader opens either the old file or the new one. The temporary name
// is unique per call (name, process id, sequence number), so two writers
// that race without a lock cannot mix their bytes in one temporary file; the
// last rename wins whole. A writer killed before its rename leaves its
// temporary file; each write first removes the temporaries of its target
// whose process has died (this user's files of that exact name pattern,
// never a live process's). Contents too large to hold in memory are
// streamed through an AtomicFile, the same steps in the caller's hands.
// Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace orv::util {

// How write_file_atomically makes the new file.
struct WriteOptions {
  // The file's access mode, set exactly (the umask does not narrow it) and
  // before any byte is written; none: an existing target's mode is carried
  // over, a new file gets 0666 less the umask.
  std::optional<unsigned> mode{};
  // A symbolic link at the path. false: the link itself is replaced by the
  // new file, nothing is written through it. true: the link stays and the
  // file it leads to (through further links; for a dangling one, the name
  // it points at) is replaced, its temporary file made in that file's folder.
  bool keep_link = false;
  // false: the new file and the rename are not flushed to the disk. For a
  // scratch file rewritten on every request, whose loss in a crash costs
  // nothing: readers still see the old file or the new one whole, and the
  // caller does not wait on the disk.
  bool durable = true;
};

// Replaces (or creates) `path` with `bytes`, with the mode `options` says.
// The folder must exist. On failure the target is unchanged, the
// temporary file is removed, and the error reads "writing <path>" over the
// failed step and the system's reason. A symbolic link at `path` is handled
// as `options.keep_link` says (by default replaced, not written through).
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             const WriteOptions& options = {});

// A replacement of one file written piece by piece: open() makes the
// temporary file, the caller writes through write() or straight to fd(),
// and commit() flushes it and renames it over the target. Until commit()
// succeeds the target is untouched; an AtomicFile dropped uncommitted, or
// whose commit failed, removes its temporary file. write_file_atomically is
// open, one write and commit. Errors as for write_file_atomically: "writing
// <path>" over the step ("write <temp>", "sync <temp>", "close <temp>",
// "rename <temp> to <target>") and the system's reason. One thread at a time.
class AtomicFile {
 public:
  static Result<AtomicFile> open(const std::filesystem::path& path, const WriteOptions& options = {});

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // The temporary file, open for writing at its start; -1 once committed.
  // It stays this object's: never close it.
  int fd() const { return fd_; }
  // The file commit() replaces: the path, or with keep_link what its link
  // leads to.
  const std::filesystem::path& target() const { return target_; }
  // Appends all of `bytes`, retrying short writes.
  Status write(std::string_view bytes);
  // Flushes and closes the temporary file and renames it over the target;
  // the first call only (a later one fails).
  Status commit();

 private:
  AtomicFile() = default;
  void discard();

  std::filesystem::path path_;    // as given, for messages
  std::filesystem::path target_;  // what gets replaced
  std::filesystem::path temp_;    // empty once renamed or removed
  int fd_ = -1;
  bool durable_ = true;
};

// Test seam: while `err` is not 0, the rename that puts a finished file in
// place (write_file_atomically, AtomicFile::commit) fails with it.
// Process-wide; for tests only.
void fail_renames_for_testing(int err);

// How create_file_atomically makes the new file.
struct CreateOptions {
  // The file's access mode, set exactly (the umask does not narrow it) and
  // before any byte is written; none: 0666 less the umask.
  std::optional<unsigned> mode;
};

// Creates `path` holding `bytes` only when no entry of that name exists:
// true when this call created it, false when something was already there
// (left untouched). A symbolic link at `path`, even a dangling one, counts as
// an entry: every name this call makes is created exclusively (a hard link,
// or O_CREAT|O_EXCL), so no link is ever written through.
//
// The file is written aside, flushed and then hard-linked into place, so it
// appears whole. On a file system without hard links it is instead created
// in place, exclusively, and then filled and flushed: it still never
// replaces another creator's file, but a reader may find it empty or cut
// short for that moment. Errors as for write_file_atomically: "writing
// <path>" over the failed step ("write <file>", "link <temp> to <path>") and
// the system's reason.
Result<bool> create_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                    const CreateOptions& options = {});

// Test seam: while `err` is not 0, the hard link of create_file_atomically
// fails with it, so EPERM (say) makes every call take the fallback of a file
// system without hard links. Process-wide; for tests only.
void fail_hard_links_for_testing(int err);

}  // namespace orv::util
