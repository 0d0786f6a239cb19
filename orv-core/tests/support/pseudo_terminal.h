// A pseudo-terminal for tests that need a terminal: the master side the
// test reads or types into, and the far end that a routine or a child
// process takes as its terminal. Neither becomes the test's controlling
// terminal; both are closed when it goes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace orv::testing {

struct PseudoTerminal {
  PseudoTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    char name[128] = {};
    if (::ptsname_r(master, name, sizeof name) == 0) far_end = ::open(name, O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (far_end >= 0) ::close(far_end);
    if (master >= 0) ::close(master);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return far_end >= 0; }

  int master = -1;
  int far_end = -1;
};

}  // namespace orv::testing
