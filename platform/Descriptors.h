#pragma once
// The process's open-file limit: a server with hundreds of connections and host links
// needs more descriptors than the usual soft limit of 1024.

namespace platform {

// Lifts the soft open-file limit to the hard one; the soft limit afterwards.
long RaiseOpenFileLimit();
// The soft open-file limit (a very large number when there is none).
long OpenFileLimit();
// true when the process cannot open one more descriptor right now (EMFILE, ENFILE).
bool OutOfDescriptors();

} // namespace platform
