#pragma once
// Settings files that belong to a folder others may write too (an experiment folder a group
// shares): they are changed only as regular files of that folder, never through a link.
#include <string>
#include <utility>
#include <vector>

namespace Ostravo {

// Stores the items (name, value) of one section in the settings file at path, in one rewrite under
// the file's write lock. The folder of path is the caller's choice and is followed; the file name in
// it is not: the file is opened relative to the folder without following a link, and only a
// regular file that is there already is changed. The new text is written to a temporary file in
// that folder and renamed over the name, so nothing is ever written outside the folder. The new file
// keeps the group and mode of the file it replaces, and its owner where the system allows (root);
// where someone could then read or write less or more than before (an owner who, the file no longer
// theirs, is not shown to be a member of its group), nothing is stored. False with why (naming the
// file and the reason: a symbolic link, not a regular file, missing, a lock another process holds,
// the access that cannot be kept, the system's reason) when nothing was stored.
bool WriteProfileItemsInFolder(const std::string &path, const char *section,
                               const std::vector<std::pair<std::string, std::string>> &items,
                               std::string &why);

// As WriteProfileItemsInFolder, for the file name in the open folder (a descriptor the caller found
// the file's folder by); path names the file in messages and for this process's write lock.
bool WriteProfileItemsAt(int folder, const std::string &name, const std::string &path, const char *section,
                         const std::vector<std::pair<std::string, std::string>> &items, std::string &why);

// Sets item to value in section of a profile's text, as E_WritePrivateProfileString does (file names
// the file in messages). False with message when it cannot be set.
bool SetProfileItemInText(std::string &text, const char *section, const char *item, const char *value,
                          const char *file, std::string &message);

} // namespace Ostravo
