#pragma once
// Who holds a lock on a file, for the message of a writer that did not get its turn.
struct stat;

#include <string>

namespace platform {

// The processes of this computer the system shows holding a lock of any kind on the file or folder,
// as " (process 1234 name, process 5678 name)", this one as "this process"; empty when it shows none
// (a holder on another computer, or one this user may not look into).
//
// An open-file-description lock (the kind writers take, platform/WriteLock.h) belongs to an opening,
// not to a process: /proc/locks lists it with the process -1. Its holders are the processes with a
// descriptor of that opening (a started child shares it), and each such descriptor carries the lock
// in /proc/<process>/fdinfo, which this user may read for its own processes (root for all). A flock
// or a process-owned fcntl lock (a reader's) names its process in /proc/locks too, which serves for
// the processes of other users.
std::string LockHolders(const struct stat &file);

} // namespace platform
