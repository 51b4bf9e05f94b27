#include "platform/ReplaceInFolder.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/ReplacedAccess.h"
#include "platform/TemporaryFiles.h"
#include "platform/WriteLock.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace platform {

namespace {

std::string TemporaryPath(const FolderFile &file)
{
    return JoinPath(FolderOf(file.path, kSlashOnly), file.temporary, kSlashOnly);
}

bool FailsHere(const FolderFile &file, ReplaceStep step)
{
    return file.failHere && file.failHere(step);
}

bool Failed(ReplaceStep step, ReplaceStep *failed, int err, std::string &why, const std::string &text)
{
    why = text;
    if (failed)
        *failed = step;
    errno = err;
    return false;
}

} // namespace

int WriteTemporaryInFolder(FolderFile &file, const WriteBody &writeBody, std::string &why,
                           ReplaceStep *failed)
{
    if (failed)
        *failed = ReplaceStep::None;
    // Made and locked as in use (so that a clean-up of stale temporaries, on this computer or another
    // sharing the folder, leaves it alone), and checked to be still ours once locked.
    int fd = -1;
    if (FailsHere(file, ReplaceStep::Create)) {
        if (file.temporary.empty())
            file.temporary = FileNameOf(TemporaryNameBeside(file.path), kSlashOnly);
    } else if (file.temporary.empty()) {
        fd = detail::CreateTemporary(file.folder, file.name, file.temporary);
    } else {
        fd = detail::CreateLockedFile(file.folder, file.temporary);
    }
    const std::string tempPath = TemporaryPath(file);
    if (fd < 0) {
        const int err = errno;
        Failed(ReplaceStep::Create, failed, err, why, "cannot create '" + tempPath + "': " + ErrnoText(err));
        return -1;
    }
    const auto fail = [&](ReplaceStep step, int err, const std::string &text) {
        ::unlinkat(file.folder, file.temporary.c_str(), 0);
        ::close(fd);
        Failed(step, failed, err, why, text);
        return -1;
    };
    std::string bodyWhy;
    if (!writeBody(fd, bodyWhy)) {
        const int err = errno;
        return fail(ReplaceStep::Write, err,
                    bodyWhy.empty() ? "cannot write '" + tempPath + "': " + ErrnoText(err) : bodyWhy);
    }
    if (FailsHere(file, ReplaceStep::Flush) || ::fsync(fd) != 0) {
        const int err = errno;
        return fail(ReplaceStep::Flush, err, "cannot flush '" + tempPath + "': " + ErrnoText(err));
    }
    // Its writer's alone (0600) until it is whole on disk: then, right before its rename, it gets its
    // access from its descriptor. (After the body: a write takes a file's set-id bits away again.)
    std::string accessWhy;
    if (file.earlier && !file.earlierAccessChecked)
        (void)GiveEarlierAccess(fd, file.earlier->st_uid, file.earlier->st_gid, file.earlier->st_mode);
    else if (file.earlier && !KeepEarlierAccess(fd, *file.earlier, accessWhy))
        return fail(ReplaceStep::Access, EPERM,
                    "cannot keep the access of '" + file.path + "': " + accessWhy);
    if (!file.earlier)
        detail::GiveNewFileAccess(file.folder, fd, file.newFileMode);
    return fd;
}

bool PutTemporaryInPlace(const FolderFile &file, std::string &why, ReplaceStep *failed)
{
    if (failed)
        *failed = ReplaceStep::None;
    if (file.earlier && file.earlierMustStillBeThere) {
        struct stat now;
        if (::fstatat(file.folder, file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            now.st_dev != file.earlier->st_dev || now.st_ino != file.earlier->st_ino)
            // Whatever took the name meanwhile is left as it is.
            return Failed(ReplaceStep::Changed, failed, EBUSY, why,
                          "'" + file.path + "' was replaced by another file meanwhile");
    }
    bool renamed = false;
    if (FailsHere(file, ReplaceStep::Rename)) {
        renamed = false;
    } else if (!file.mustNotExist) {
        renamed = ::renameat(file.folder, file.temporary.c_str(), file.folder, file.name.c_str()) == 0;
    } else {
        renamed = detail::RenameIfFree(file.folder, file.temporary, file.name);
    }
    if (!renamed) {
        const int err = errno;
        return Failed(ReplaceStep::Rename, failed, err, why,
                      "cannot rename '" + TemporaryPath(file) + "' to '" + file.path +
                          "': " + ErrnoText(err));
    }
    // Makes the rename itself durable; a failure here cannot undo it and is not reported.
    ::fsync(file.folder);
    return true;
}

bool ReplaceInFolder(FolderFile &file, const WriteBody &writeBody, std::string &why, ReplaceStep *failed)
{
    const int fd = WriteTemporaryInFolder(file, writeBody, why, failed);
    if (fd < 0)
        return false;
    const bool placed = PutTemporaryInPlace(file, why, failed);
    const int err = errno;
    if (!placed)
        ::unlinkat(file.folder, file.temporary.c_str(), 0);
    // The body was flushed before the rename; closing cannot lose it any more.
    ::close(fd);
    errno = err;
    return placed;
}

} // namespace platform
