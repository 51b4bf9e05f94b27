#pragma once
// Writing one file of an open folder as a whole: the new text goes to a temporary file beside the
// name, is flushed to disk, takes the access of the file it replaces and is renamed over the name,
// so a reader (or a crash) finds either the earlier file or the whole new one, and everyone who
// could read or write the earlier file can still, no one else.
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// The steps, in the order they are taken; a failure names the one that failed.
enum class ReplaceStep
{
    None,
    Create,  // the temporary cannot be made
    Write,   // the body cannot be written (the caller's writer said so)
    Flush,   // the temporary cannot be flushed to disk
    Access,  // the new file cannot keep the earlier file's access (KeepEarlierAccess, when checked)
    Changed, // the name no longer holds the earlier file (earlierMustStillBeThere)
    Rename,  // the rename into place failed; EEXIST: the name of a file that must be new was taken
};

struct FolderFile
{
    // The open folder (O_DIRECTORY); every name is taken relative to it, none through a link.
    int folder = -1;
    std::string name; // the file's name in folder, one level
    std::string path; // the folder's path and name, for messages only
    // The temporary's name in folder; empty: a new one, filled in by WriteTemporaryInFolder.
    std::string temporary;
    // The file the new one replaces (its fstat), whose access the new file takes. Null when the name
    // holds no file (or a link, replaced as a name): the new file gets what a file made in the folder
    // with newFileMode gets (under the umask, or the folder's default access control list).
    const struct stat *earlier = nullptr;
    // False: given as far as the system allows, unchecked (GiveEarlierAccess), not KeepEarlierAccess.
    bool earlierAccessChecked = true;
    mode_t newFileMode = 0666;
    // The rename fails when the name is taken, also when it was taken meanwhile (EEXIST).
    bool mustNotExist = false;
    // The rename is made only while the name (not followed) still holds earlier's file.
    bool earlierMustStillBeThere = false;
    // Test failure points, asked before the Create, Flush and Rename steps: true fails it (errno set).
    std::function<bool(ReplaceStep)> failHere;
};

// Writes the body of a new file: false with why (or with errno set and why empty) when it cannot.
using WriteBody = std::function<bool(int fd, std::string &why)>;

// Makes file.temporary in the folder (detail::CreateTemporary: 0600, locked as in use), writes it
// through writeBody, flushes it and only then, right before the rename, gives it its access. Returns
// its descriptor, which the caller closes (ending the lock) once it is renamed or removed. -1 with why,
// *failed and errno (EPERM for the access) on failure; nothing is left.
int WriteTemporaryInFolder(FolderFile &file, const WriteBody &writeBody, std::string &why,
                           ReplaceStep *failed = nullptr);

// Renames file.temporary over file.name under file's rules and flushes the folder to disk. False
// with why, *failed and errno when it is not renamed: the temporary is still there then.
bool PutTemporaryInPlace(const FolderFile &file, std::string &why, ReplaceStep *failed = nullptr);

// Both, closing the temporary and removing it on any failure: the name then holds what it held.
// Texts: "cannot create '<temporary>': <reason>", the body's own text or "cannot write
// '<temporary>': <reason>", "cannot keep the access of '<path>': <reason>", "cannot flush
// '<temporary>': <reason>", "'<path>' was replaced by another file meanwhile", "cannot rename
// '<temporary>' to '<path>': <reason>", where <temporary> is the temporary's path.
bool ReplaceInFolder(FolderFile &file, const WriteBody &writeBody, std::string &why,
                     ReplaceStep *failed = nullptr);

} // namespace platform
