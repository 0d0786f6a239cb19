// A model hub on 127.0.0.1 for the download tests: it serves files in the
// hub's URL layout (/<org>/<name>/resolve/<revision>/<file>) with the hub's
// headers, and can misbehave on chosen files.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orv::testing {

class LoopbackHub {
 public:
  // How a file is answered.
  enum class Fault {
    None,
    CutHalfWay,    // announces the whole length, sends half, closes
    WrongSize,     // the whole content, with X-Linked-Size one byte more
    WrongHash,     // the whole content, with another SHA-256 as its ETag
    Stall,         // sends the headers, then nothing for 2.5 s
    NotFound,      // 404
  };
  // Redirect: the resolve URL answers 302 with X-Repo-Commit, X-Linked-Etag
  // and X-Linked-Size, and the content comes from a second URL (as the real
  // hub serves large files). Direct: the resolve URL answers 200 with
  // X-Repo-Commit and an ETag. Bare: 200 without any of those headers.
  enum class Mode { Redirect, Direct, Bare };

  explicit LoopbackHub(Mode mode = Mode::Redirect, std::string commit = "0123456789abcdef0123456789abcdef01234567");
  ~LoopbackHub();
  LoopbackHub(const LoopbackHub&) = delete;
  LoopbackHub& operator=(const LoopbackHub&) = delete;

  // Serves `content` as <repo>/<file> for every revision.
  void add(const std::string& repo, const std::string& file, std::string content, Fault fault = Fault::None);
  // Reads the file at `path` and serves it.
  void add_file(const std::string& repo, const std::string& file, const std::string& path, Fault fault = Fault::None);

  std::string endpoint() const;  // "http://127.0.0.1:<port>"
  const std::string& commit() const { return commit_; }
  int requests() const { return requests_.load(); }  // resolve requests answered

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string commit_;
  std::atomic<int> requests_{0};
};

}  // namespace orv::testing
