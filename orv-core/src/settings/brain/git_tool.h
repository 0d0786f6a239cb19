// Whether the git program can be run: the search path is looked through in
// this process (no child is started). Thread-safe; reads PATH at each call.
#pragma once

namespace orv::brain {

// True when a folder of PATH holds an executable regular file "git" (links
// followed). An empty entry of PATH is the current folder; without PATH the
// system's default search path is used, as the C library's exec does.
bool git_available();

}  // namespace orv::brain
