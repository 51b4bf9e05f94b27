/*
 * Builds a search pattern from the folder and filter texts the user typed, and lists the matching
 * files sorted without regard to case. ListImageFiles trims the folder and refuses a blank one. It
 * builds the pattern with ImageFileSearchPattern and splits it at its last separator into the
 * folder to search and the name pattern. Only the entries that are not folders are kept in names.
 */
#include "tools/ImageFileList.h"

#include "Ostravo/EString.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/Utf8Text.h"

#include <algorithm>
#include <cctype>

namespace {

// Each typed text is cut to this length by TruncateUtf8 before it is used, both in the pattern and
// in the blank-folder check.
constexpr size_t kMaxText = 1022;

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

std::string ImageFileSearchPattern(const std::string &folderText, const std::string &filterText)
{
    const std::string filter = platform::TruncateUtf8(filterText, kMaxText);
    EString folder(platform::TruncateUtf8(folderText, kMaxText).c_str());
    folder.Trim();
    const std::string trimmed = folder.c_str();
    if (trimmed.empty())
        return filter;
    return IsSeparator(trimmed.back()) ? trimmed + filter : trimmed + "/" + filter;
}

bool ImageNameLess(const std::string &a, const std::string &b)
{
    // Compares character by character after tolower, so "Img10" sorts before "img2" because '1' <
    // '2', and a name that is a prefix of another sorts first.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

bool ListImageFiles(const std::string &folderText, const std::string &filterText,
                    std::vector<std::string> &names)
{
    names.clear();
    // No folder chosen, nothing listed: the program's own working folder is no folder of images
    // the user chose.
    EString folder(platform::TruncateUtf8(folderText, kMaxText).c_str());
    folder.Trim();
    if (!folder.IsNonEmpty())
        return false;
    const std::string pattern = ImageFileSearchPattern(folderText, filterText);
    const size_t cut = platform::LastSeparator(pattern);
    const std::string namePattern = platform::FileNameOf(pattern);
    // A pattern ending in a separator (an empty filter) matches nothing.
    if (cut == std::string::npos || namePattern.empty())
        return false;
    // The search folder keeps its trailing separator (cut + 1), and the name pattern is matched
    // inside it.
    const std::vector<platform::DirEntry> entries = platform::ListFolder(pattern.substr(0, cut + 1), namePattern);
    for (const platform::DirEntry &entry : entries) {
        if (!entry.isFolder)
            names.push_back(entry.name);
    }
    // stable_sort keeps names that are equal without regard to case in the order the folder
    // listing gave them.
    std::stable_sort(names.begin(), names.end(), ImageNameLess);
    // Folder entries count toward the result even though none of them is kept in names.
    return !entries.empty();
}
