#include "Ostravo/ProfileInFolder.h"

#include "Ostravo/ProfileEncryption.h"
#include "Ostravo/ProfileStorage.h"
#include "Ostravo/ProfileText.h"
#include "platform/ErrorText.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/PathParts.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ostravo {

namespace {

// Writes text to a new temporary file in folder and renames it over name, while the file at name
// is still the one locked (locked). The temporary file has the mode of the file it replaces.
bool ReplaceInFolder(int folder, const std::string &name, const std::string &path, const struct stat &locked,
                     const std::string &text, std::string &why)
{
    const std::string tempPath = platform::TemporaryNameBeside(path);
    const std::string temp = platform::FileNameOf(tempPath, platform::kSlashOnly);
    platform::ClosingFd out(::openat(
        folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, locked.st_mode & 0666));
    if (out.get() < 0) {
        why = "cannot create '" + tempPath + "': " + platform::ErrnoText(errno);
        return false;
    }
    // Kept locked until the rename, as every temporary of this program is, so that a clean-up
    // of the folder by another writer leaves it alone.
    ::flock(out.get(), LOCK_EX | LOCK_NB);
    ::fchmod(out.get(), locked.st_mode & 0777);
    const bool written = platform::WriteAll(out.get(), text.data(), text.size());
    const int writeError = errno;
    if (!written || ::fsync(out.get()) != 0) {
        why = "cannot write '" + tempPath + "': " + platform::ErrnoText(written ? errno : writeError);
        ::unlinkat(folder, temp.c_str(), 0);
        return false;
    }
    struct stat now;
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != locked.st_dev ||
        now.st_ino != locked.st_ino) {
        // Something else took the name meanwhile: it is left as it is.
        why = "'" + path + "' was replaced by another file meanwhile";
        ::unlinkat(folder, temp.c_str(), 0);
        return false;
    }
    if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        why = "cannot rename '" + tempPath + "' to '" + path + "': " + platform::ErrnoText(errno);
        ::unlinkat(folder, temp.c_str(), 0);
        return false;
    }
    ::fsync(folder);
    return true;
}

} // namespace

bool WriteProfileItemsInFolder(const std::string &path, const char *section,
                               const std::vector<std::pair<std::string, std::string>> &items,
                               std::string &why)
{
    const std::string file = platform::NormalizePath(path);
    const std::string folderPath = platform::FolderOf(file, platform::kSlashOnly);
    const std::string name = platform::FileNameOf(file, platform::kSlashOnly);
    if (name.empty() || name == "." || name == "..") {
        why = "'" + path + "' names no file";
        return false;
    }
    platform::ClosingFd folder(
        ::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        why = "cannot open the folder '" + folderPath + "': " + platform::ErrnoText(errno);
        return false;
    }

    ProfileFileSemaphore &processLock = ProcessWriteLockOf(file);
    const auto start = std::chrono::steady_clock::now();
    if (!processLock.Wait(kProfileWriteLockMs)) {
        why = "timeout waiting for the write lock of " + path + ": another thread of this process writes it";
        return false;
    }
    struct Release
    {
        ProfileFileSemaphore &lock;
        ~Release() { lock.Release(); }
    } release{processLock};
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const uint32_t left = spent.count() >= kProfileWriteLockMs
                              ? 0u
                              : kProfileWriteLockMs - static_cast<uint32_t>(spent.count());

    platform::FileLock lock;
    std::string reason;
    switch (lock.AcquireAt(folder.get(), name, file, left, &reason)) {
    case platform::FileLock::Result::Held:
        break;
    case platform::FileLock::Result::Missing:
        why = "'" + path + "' does not exist";
        return false;
    case platform::FileLock::Result::TimedOut:
        why = "timeout waiting for the write lock of " + path + ": " + reason;
        return false;
    case platform::FileLock::Result::Unavailable:
        why = reason;
        return false;
    }

    struct stat locked;
    std::string text;
    if (::fstat(lock.Descriptor(), &locked) != 0 || !platform::ReadAllFrom(lock.Descriptor(), text)) {
        why = "cannot read '" + path + "': " + platform::ErrnoText(errno);
        return false;
    }
    std::string message;
    if (LooksUtf16(text)) {
        why = "'" + path + "' " + kUtf16SettingsText;
        return false;
    }
    if (LooksEnciphered(text) && !DecryptBuffer(text, message)) {
        why = message + " (" + path + ")";
        return false;
    }
    NormalizeLineEnds(text);
    for (const auto &[item, value] : items) {
        if (!SetProfileItemInText(text, section, item.c_str(), value.c_str(), path.c_str(), message)) {
            why = message;
            return false;
        }
    }
    if (IsEncryptedProfile(path.c_str())) {
        if (!EncryptBuffer(text, message)) {
            why = message;
            return false;
        }
    } else if (LooksEnciphered(text)) {
        why = "plain text would be taken for an encrypted file: " + path;
        return false;
    }
    return ReplaceInFolder(folder.get(), name, file, locked, text, why);
}

} // namespace Ostravo
