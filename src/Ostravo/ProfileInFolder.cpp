/*
 * Rewrites the items of one section in a settings file that sits in a folder others may write too.
 * WriteProfileItemsInFolder opens the folder and hands its descriptor to WriteProfileItemsAt. That
 * function takes this process's lock for the path and then the file lock, in that order and within
 * one shared time budget. It then reads the locked file, deciphers it if needed, edits the text
 * and writes it back through ReplaceInFolder. The text is enciphered again only when its name is
 * registered, whatever form it had before.
 */
#include "Ostravo/ProfileInFolder.h"

#include "Ostravo/ProfileEncryption.h"
#include "Ostravo/ProfileStorage.h"
#include "Ostravo/ProfileText.h"
#include "platform/ErrorText.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/ReplaceInFolder.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ostravo {

bool WriteProfileItemsInFolder(const std::string &path, const char *section,
                               const std::vector<std::pair<std::string, std::string>> &items,
                               std::string &why)
{
    const std::string file = platform::NormalizePath(path);
    const std::string folderPath = platform::FolderOf(file, platform::kSlashOnly);
    const std::string name = platform::FileNameOf(file, platform::kSlashOnly);
    // An empty name, "." or ".." would name the folder itself rather than a file in it.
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
    return WriteProfileItemsAt(folder.get(), name, file, section, items, why);
}

bool WriteProfileItemsAt(int folder, const std::string &name, const std::string &path, const char *section,
                         const std::vector<std::pair<std::string, std::string>> &items, std::string &why)
{
    const std::string &file = path;
    ProfileFileSemaphore &processLock = ProcessWriteLockOf(file);
    const auto start = std::chrono::steady_clock::now();
    // Threads of this process are serialised per path before any of them competes for the file
    // lock.
    if (!processLock.Wait(kProfileWriteLockMs)) {
        why = "timeout waiting for the write lock of " + path + ": another thread of this process writes it";
        return false;
    }
    struct Release
    {
        ProfileFileSemaphore &lock;
        // Releases the process lock on every return, including after the replacement.
        ~Release() { lock.Release(); }
    } release{processLock};
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The file lock gets only what remains of the budget: if the first wait took 300 ms, it gets
    // 300 ms less. An exhausted budget gives 0 rather than wrapping below zero.
    const uint32_t left = spent.count() >= kProfileWriteLockMs
                              ? 0u
                              : kProfileWriteLockMs - static_cast<uint32_t>(spent.count());

    platform::FileLock lock;
    std::string reason;
    switch (lock.AcquireAt(folder, name, file, left, &reason)) {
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
    // The locked file's stat is kept so that the replacement can copy its group and mode and
    // confirm the name still holds this file.
    if (::fstat(lock.Descriptor(), &locked) != 0 || !platform::ReadAllFrom(lock.Descriptor(), text)) {
        why = "cannot read '" + path + "': " + platform::ErrnoText(errno);
        return false;
    }
    std::string message;
    if (LooksUtf16(text)) {
        why = "'" + path + "' " + kUtf16SettingsText;
        return false;
    }
    // Only text that looks enciphered is deciphered. DecryptBuffer fails when no key is loaded or
    // the fingerprint differs.
    if (LooksEnciphered(text) && !DecryptBuffer(text, message)) {
        why = "'" + path +
              "' is encrypted and cannot be read: the key file rand.bin it was encrypted with is " +
              (E_RandomFileLoaded() ? "not the one loaded" : "not loaded");
        return false;
    }
    // The byte-order mark is removed before line ends are normalised and items are set, and put
    // back before enciphering.
    const bool bom = TakeUtf8Bom(text);
    NormalizeLineEnds(text);
    for (const auto &[item, value] : items) {
        if (!SetProfileItemInText(text, section, item.c_str(), value.c_str(), path.c_str(), message)) {
            // Said without the routine that the error log's line names.
            const std::string routine = "Ostravo::E_WritePrivateProfileString() : ";
            why = message.rfind(routine, 0) == 0 ? message.substr(routine.size()) : message;
            return false;
        }
    }
    RestoreUtf8Bom(text, bom);
    // Registration alone decides the form written: a registered plain file comes out enciphered,
    // and an unregistered enciphered file comes out plain.
    if (IsEncryptedProfile(path.c_str())) {
        if (!EncryptBuffer(text, message)) {
            why = "'" + path + "' is kept encrypted, and no key file rand.bin is loaded to encrypt it with";
            return false;
        }
    } else if (LooksEnciphered(text)) {
        why = "plain text would be taken for an encrypted file: " + path;
        return false;
    }
    // The new file takes the locked file's group, mode and, where the system allows, its owner; where
    // it cannot keep everyone's access the file stays as it is. It replaces the name only while the
    // name still holds the file locked.
    platform::FolderFile target;
    target.folder = folder;
    target.name = name;
    target.path = file;
    target.earlier = &locked;
    target.earlierMustStillBeThere = true;
    // The callback writes the whole new text to the descriptor it is given.
    return platform::ReplaceInFolder(
        target, [&text](int fd, std::string &) { return platform::WriteAll(fd, text.data(), text.size()); },
        why);
}

} // namespace Ostravo
