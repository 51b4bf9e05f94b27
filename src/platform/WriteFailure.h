#pragma once
// What stopped a write through a temporary file, beside its error text, so that a caller that
// words its own message by it never reads the text. Each names the step that failed, in the order
// the steps are taken; the text of each is given as AtomicReplace writes it (the result publisher's
// texts name the result file or folder and the reason instead: platform/ResultSet.h).

namespace platform {

enum class WriteFailure
{
    None,
    InvalidPath,     // no file name: "<writer>() : invalid file path '<path>'"
    NotARegularFile, // a folder stands at the name: "<writer>() : '<path>' is a folder"
    NameTaken,       // the name of a file that must be new is taken (AtomicCreate): before the
                     // write "<writer>() : cannot create '<path>': it exists", or at its final rename
                     // "<writer>() : cannot rename '<temp>' to '<path>': File exists"
    NotAllowed,      // the file's mode or owner forbids writing it: "<writer>() : cannot open
                     // '<path>' for writing: its mode or owner does not allow it"
    CannotCreate,    // the temporary file cannot be made, whatever the reason (a missing folder,
                     // no permission, no room): "<writer>() : cannot create '<temp>': <reason>"
    CannotWrite,     // the temporary file was made but its bytes could not be written or flushed:
                     // "<writer>() : cannot write '<temp>': <reason>" or "... cannot flush ..."
    NoSpace,         // as CannotWrite, because the disk, the user's quota or the file-size limit
                     // is full (ENOSPC, EDQUOT, EFBIG); also a full folder when an earlier file is
                     // kept aside or a new one put in place: "<writer>() : cannot keep the earlier
                     // '<path>' aside as '<kept>': No space left on device"
    CannotRename,    // the finished file cannot be renamed into place, also when a folder took its
                     // name meanwhile: "<writer>() : cannot rename '<temp>' to '<path>': <reason>"
    FolderBusy,      // another writer held the result folder for the whole wait (ResultSet):
                     // "the result folder '<folder>' is in use by another writer; gave up after <n> s"
};

} // namespace platform
