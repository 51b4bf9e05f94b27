#pragma once
// Who holds a lock on a file, for the message of a writer that did not get its turn.
struct stat;

#include <string>

namespace platform {

// The processes of this computer the system shows holding a lock of any kind on the file or folder,
// as " (process 1234 name, process 5678 name)", this one as "this process"; empty when it shows none.
// An open-file-description lock is listed in /proc/locks with the process -1: its holders are found
// by the lock their descriptors carry in /proc/<process>/fdinfo (this user's processes; root's: all).
std::string LockHolders(const struct stat &file);

} // namespace platform
