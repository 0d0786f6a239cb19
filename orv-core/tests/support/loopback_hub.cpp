// The loopback model hub of the download tests.
#include "support/loopback_hub.h"

#include <httplib.h>
#include <openssl/sha.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace orv::testing {
namespace {

// Serves an in-memory table of files over HTTP from a background thread, with the headers of the
// chosen mode and the fault chosen for each file. The resolve handler looks the file up, works out
// its hash and size headers, then sends the content or redirects to the /cdn/ handler, which finds
// the file again through its hash. add() and both handlers share the two maps under one mutex.
// Handlers copy the entry out, so the lock is not held while a body is sent.
std::string sha256_hex(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  std::ostringstream out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : md) out << kHex[c >> 4] << kHex[c & 15];
  return out.str();
}

struct Served {
  std::string content;
  LoopbackHub::Fault fault;
};

}  // namespace

struct LoopbackHub::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mu;
  std::map<std::string, Served> files;  // "<repo>/<file>"
  // Filled by redirects, so /cdn/ answers 404 for a hash until its file has been resolved. Files
  // with equal content share one entry, and the last one resolved wins.
  std::map<std::string, std::string> blobs;  // sha -> key

  void send(const Served& s, httplib::Response& res) {
    using Fault = LoopbackHub::Fault;
    const std::string& c = s.content;
    if (s.fault == Fault::CutHalfWay || s.fault == Fault::Stall) {
      const bool stall = s.fault == Fault::Stall;
      // Captures the content by copy: the provider runs after the handler has returned and its
      // Served is gone. For 10 bytes, CutHalfWay announces 10 and sends 5.
      res.set_content_provider(c.size(), "application/octet-stream",
                               [c, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (stall) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                                 } else if (offset == 0) {
                                   sink.write(c.data(), c.size() / 2);
                                 }
                                 return false;  // drops the connection
                               });
      return;
    }
    res.set_content(c, "application/octet-stream");
  }
};

LoopbackHub::LoopbackHub(Mode mode, std::string commit) : impl_(std::make_unique<Impl>()), commit_(std::move(commit)) {
  Impl* impl = impl_.get();
  // For /org/name/resolve/main/sub/a.bin the groups are "org/name", "main" and "sub/a.bin"; the
  // revision is not looked at.
  impl->server.Get(R"(/([^/]+/[^/]+)/resolve/([^/]+)/(.+))", [this, impl, mode](const httplib::Request& req,
                                                                               httplib::Response& res) {
    // Counted before the lookup, so 404 answers count too; /cdn/ requests do not.
    ++requests_;
    Served s;
    {
      std::lock_guard lock(impl->mu);
      auto it = impl->files.find(req.matches[1].str() + "/" + req.matches[3].str());
      if (it == impl->files.end() || it->second.fault == Fault::NotFound) {
        res.status = 404;
        res.set_content("Entry not found", "text/plain");
        return;
      }
      s = it->second;
    }
    std::string sha = sha256_hex(s.content);
    std::string size = std::to_string(s.content.size() + (s.fault == Fault::WrongSize ? 1 : 0));
    if (s.fault == Fault::WrongHash) sha = sha256_hex(s.content + "x");
    if (mode == Mode::Redirect) {
      {
        std::lock_guard lock(impl->mu);
        // Keyed by the true hash, not `sha`, so a WrongHash file is still found at its Location.
        impl->blobs[sha256_hex(s.content)] = req.matches[1].str() + "/" + req.matches[3].str();
      }
      res.status = 302;
      res.set_header("X-Repo-Commit", commit_);
      res.set_header("X-Linked-Etag", "\"" + sha + "\"");
      res.set_header("X-Linked-Size", size);
      res.set_header("ETag", "W/\"0000-redirect\"");
      res.set_header("Location", endpoint() + "/cdn/" + sha256_hex(s.content));
      return;
    }
    if (mode == Mode::Direct) {
      res.set_header("X-Repo-Commit", commit_);
      res.set_header("ETag", "\"" + sha + "\"");
      if (s.fault == Fault::WrongSize) res.set_header("X-Linked-Size", size);
    }
    impl->send(s, res);
  });
  impl->server.Get(R"(/cdn/([0-9a-f]+))", [impl](const httplib::Request& req, httplib::Response& res) {
    Served s;
    {
      std::lock_guard lock(impl->mu);
      auto b = impl->blobs.find(req.matches[1].str());
      if (b == impl->blobs.end()) {
        res.status = 404;
        return;
      }
      // at() finds the key because entries of `files` are replaced but never erased.
      s = impl->files.at(b->second);
    }
    res.set_header("ETag", "\"cdn-" + req.matches[1].str().substr(0, 8) + "\"");
    impl->send(s, res);
  });
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  // The port is bound before the thread starts, so endpoint() is valid. The wait below keeps a
  // quick destructor from calling stop() before the server listens.
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHub::~LoopbackHub() {
  impl_->server.stop();
  impl_->thread.join();
}

void LoopbackHub::add(const std::string& repo, const std::string& file, std::string content, Fault fault) {
  std::lock_guard lock(impl_->mu);
  // Adding the same name again replaces both content and fault for later requests.
  impl_->files[repo + "/" + file] = Served{std::move(content), fault};
}

void LoopbackHub::add_file(const std::string& repo, const std::string& file, const std::string& path, Fault fault) {
  std::ifstream in(path, std::ios::binary);
  add(repo, file, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), fault);
}

std::string LoopbackHub::endpoint() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

}  // namespace orv::testing
