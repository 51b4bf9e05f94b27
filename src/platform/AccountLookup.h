#pragma once
// Looking up the user and group databases through their reentrant calls, which fill an entry whose
// strings live in a buffer the caller gives and fail with ERANGE while it is too small.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <unistd.h>
#include <vector>

namespace platform {

// Calls lookup(data, size) (a getpwuid_r, getpwnam_r, getgrgid_r or getpwent_r) with buffer, grown
// while the answer does not fit, up to 16 MiB; returns lookup's answer (0, or the error number).
// An empty buffer starts at the size the system suggests. The entry filled points into buffer, so
// the caller keeps buffer while it reads the entry.
template <typename Lookup> int LookUpWithBuffer(std::vector<char> &buffer, Lookup lookup)
{
    if (buffer.empty()) {
        const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        buffer.resize(suggested > 0 ? std::max<size_t>(static_cast<size_t>(suggested), 1024) : 16384);
    }
    int err = 0;
    while ((err = lookup(buffer.data(), buffer.size())) == ERANGE && buffer.size() < (size_t{1} << 24))
        buffer.resize(buffer.size() * 2);
    return err;
}

} // namespace platform
