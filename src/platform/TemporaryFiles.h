#pragma once
// What the writers through a temporary file (Files.cpp) and the result publisher (ResultSet.cpp)
// share: the test failure points, the numbers that make temporaries' names unique, and writing
// bytes whole. Not for callers outside src/platform.
#include "platform/Files.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::detail {

// Consumes the test failure point (FailNextReplaceAt) when it is the one asked for.
bool FailHere(ReplaceFailurePoint point);
// A number unique in this process, for a temporary's name.
unsigned NextTemporaryNumber();
// WriteAll with the test failure point Write (half the bytes, then ENOSPC).
bool WriteBytes(int fd, std::string_view bytes);
// NoSpace for a full disk, quota or file-size limit, else CannotWrite.
WriteFailure WriteFailureOf(int err);
void SetFailure(WriteFailure *failure, WriteFailure kind);
// "<pid>_<number>" behind a temporary's prefix: the process id, or 0 when the name is not ours.
pid_t TemporaryWriter(const std::string &suffix);

} // namespace platform::detail
