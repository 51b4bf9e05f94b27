// What the recovery of a result set takes from a journal: only what the journal's writer could have
// done itself. Journals another user planted in a shared folder, journals made up to harm, an
// earlier version's journal whose process id is taken, a reader's lock on a killed writer's
// journal, a user's own files named like a set's hidden files, a member of the folder's group going
// for the owner's journal, a journal found again through a link, and members recovering each
// other's sets.
#include "ResultSetFixtures.h"
#include "platform/Files.h"
#include "platform/ResultSet.h"
#include "platform/WriteLock.h"
#include "support/EndedProcess.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"
#include "support/TemporaryAccounts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using namespace vantelis::test;

namespace {

// A file's identity as a journal records it: "<device> <inode> b<seconds>.<nanoseconds>", with
// between the device and the inode (and the inode and the proof).
std::string RecordedIdentity(const std::string &path, char between = ' ')
{
    struct statx info;
    EXPECT_EQ(::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info), 0)
        << path;
    EXPECT_NE(info.stx_mask & STATX_BTIME, 0u) << "no birth time for " << path;
    return std::to_string(makedev(info.stx_dev_major, info.stx_dev_minor)) + between +
           std::to_string(info.stx_ino) + between + "b" + std::to_string(info.stx_btime.tv_sec) + "." +
           std::to_string(info.stx_btime.tv_nsec);
}

struct FileSeen
{
    std::string bytes;
    uid_t owner = 0;
    bool operator==(const FileSeen &other) const { return bytes == other.bytes && owner == other.owner; }
};

std::ostream &operator<<(std::ostream &out, const FileSeen &file)
{
    return out << "'" << file.bytes << "' of user " << file.owner;
}

FileSeen Seen(const std::string &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return {"<missing>", 0};
    return {ReadFileBytes(path), info.st_uid};
}

// Runs work as user in a child process, with the notes the publisher gives there handed back one
// a line: its exit status (-1 when it did not end within a minute).
int AsUserWithNotes(const UserInGroups &user, const std::function<int()> &work,
                    std::vector<std::string> &notes)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = StartAsUserInGroups(user, [&] {
        ::umask(022);
        SetResultSetNotes([&](const std::string &note) {
            const std::string line = note + "\n";
            (void)!::write(ends[1], line.data(), line.size());
        });
        return work();
    });
    ::close(ends[1]);
    const int status = WaitForChild(child);
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(got));
    ::close(ends[0]);
    notes.clear();
    for (size_t start = 0, end; (end = said.find('\n', start)) != std::string::npos; start = end + 1)
        notes.push_back(said.substr(start, end - start));
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t NotesNaming(const std::vector<std::string> &notes, const std::string &part)
{
    return static_cast<size_t>(std::count_if(notes.begin(), notes.end(), [&](const std::string &note) {
        return note.find(part) != std::string::npos;
    }));
}

std::string AccountName(uid_t uid)
{
    const struct passwd *entry = ::getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

} // namespace

// In a result folder of the owner's, with the sticky bit (everyone's 1777, a lab group's 3770) or
// without it (a lab group's 2770), a second user writes a journal that names the owner's files by
// their identity numbers as its set's new files, with or without a kept file of their own to put
// back at the owner's image. The owner's next publish, or a sweep alone (as the video run does),
// never reads it: every file of the owner's stays the owner's, the owner's new set is published
// whole, the other user's journal and file stay as they are, and one note says whose and how many.
TEST(ResultSetTrust, AJournalAnotherUserWroteNeverCostsTheOwnerAFile)
{
    if (const std::string reason = TemporaryAccounts::CannotMake(); !reason.empty())
        GTEST_SKIP() << reason;
    TemporaryAccounts accounts;
    gid_t group = 0;
    std::vector<UserInGroups> members;
    ASSERT_TRUE(AddSharedGroup(accounts, 2, group, members));
    const UserInGroups &owner = members[0], &other = members[1];
    const std::string suffix = "0123456789abcdef";
    for (mode_t mode : {mode_t(01777), mode_t(03770), mode_t(02770)}) {
        for (bool puttingBack : {mode == 02770}) {
            for (bool keptOfTheirs : {false, true}) {
                for (bool publish : {true, false}) {
                    char trace[160];
                    std::snprintf(trace, sizeof trace, "folder %04o, direction %c, %s, %s",
                                  static_cast<unsigned>(mode), puttingBack ? 'B' : 'F',
                                  keptOfTheirs ? "their kept image" : "no kept file",
                                  publish ? "the owner publishes" : "a sweep alone");
                    SCOPED_TRACE(trace);
                    TempDir dir;
                    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
                    const std::string folder = dir.file("Montage");
                    ASSERT_TRUE(MakeFolder(folder));
                    ASSERT_EQ(::chown(folder.c_str(), owner.uid, group), 0);
                    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
                    const auto in = [&](const std::string &name) { return folder + "/" + name; };
                    const std::map<std::string, std::string> owners = {
                        {"run1.png", "the owner's image"},
                        {"run1.small.png", "the owner's small image"},
                        {"notes.csv", "the owner's notes"}};
                    for (const auto &[name, bytes] : owners) {
                        WriteFileBytes(in(name), bytes);
                        ASSERT_EQ(::chown(in(name).c_str(), owner.uid, group), 0);
                    }
                    const std::string kept = in(".run1.png.was" + suffix);
                    if (keptOfTheirs) {
                        WriteFileBytes(kept, "their image");
                        ASSERT_EQ(::chown(kept.c_str(), other.uid, other.primary), 0);
                    }
                    std::string text =
                        std::string("vantelis result set 3\ndirection ") + (puttingBack ? "B" : "F") +
                        "\nfile " + RecordedIdentity(in("run1.png")) + " " +
                        (keptOfTheirs ? RecordedIdentity(kept, ':') : std::string("-")) + " run1.png\n";
                    for (const std::string name : {"run1.small.png", "notes.csv"})
                        text += "file " + RecordedIdentity(in(name)) + " - " + name + "\n";
                    if (!puttingBack)
                        text += "file 1 2 b3.4 - run1.extra.png\n"; // nothing to complete it with
                    text += "end\n";
                    const std::string journal = in("." + suffix + ".publishing");
                    WriteFileBytes(journal, text);
                    ASSERT_EQ(::chown(journal.c_str(), other.uid, other.primary), 0);
                    ASSERT_EQ(::chmod(journal.c_str(), 0666), 0);

                    std::vector<std::string> notes;
                    const int status = AsUserWithNotes(
                        owner,
                        [&] {
                            if (!publish) {
                                RemoveStaleTemporaries(folder);
                                return 0;
                            }
                            ResultSet set;
                            return set.Add(in("run2.png"), "the new image") &&
                                           set.Add(in("run2.small.png"), "the new small image") &&
                                           set.Publish()
                                       ? 0
                                       : 1;
                        },
                        notes);
                    EXPECT_EQ(status, 0);
                    for (const auto &[name, bytes] : owners)
                        EXPECT_EQ(Seen(in(name)), (FileSeen{bytes, owner.uid})) << name;
                    if (publish) {
                        EXPECT_EQ(Seen(in("run2.png")), (FileSeen{"the new image", owner.uid}));
                        EXPECT_EQ(Seen(in("run2.small.png")), (FileSeen{"the new small image", owner.uid}));
                    }
                    EXPECT_EQ(ReadFileBytes(journal), text) << "the planted journal is left as it is";
                    if (keptOfTheirs) {
                        EXPECT_EQ(Seen(kept), (FileSeen{"their image", other.uid}));
                    }
                    EXPECT_EQ(NotesNaming(notes, "left " + std::to_string(keptOfTheirs ? 2 : 1) +
                                                     (keptOfTheirs ? " files" : " file") + " of user '" +
                                                     AccountName(other.uid) + "' in '" + folder + "'"),
                              1u)
                        << testing::PrintToString(notes);
                    EXPECT_EQ(NotesNaming(notes, AccountName(other.uid)), 1u)
                        << testing::PrintToString(notes);
                }
            }
        }
    }
}

// Journals made up to harm, each the user's own (so that only how it is read stands between it and
// the user's files): cut short, naming a path out of the folder, the folder itself, the writers'
// lock file, the journal itself or a name twice, of many megabytes, or whole only by the last four
// bytes of a name that ends in "end". None changes a file of the user's or the writers' lock file;
// one that cannot be used stays, with a note naming it.
TEST(ResultSetTrust, AHostileJournalIsRefusedOrHandledWithoutHarm)
{
    const std::string suffix = "fedcba9876543210";
    const std::string journalName = "." + suffix + ".publishing";
    enum class Left
    {
        WithNote, // the journal stays, and a note names it
        Removed,  // cut short: removed, nothing else changes
    };
    const struct
    {
        const char *name;
        // The journal's text, given the folder (whose files and lock file are in place).
        std::function<std::string(const TempDir &dir)> text;
        Left left;
    } cases[] = {
        {"cut short",
         [](const TempDir &dir) {
             return "vantelis result set 3\ndirection B\nfile " + RecordedIdentity(dir.file("notes.csv")) +
                    " - notes.c";
         },
         Left::Removed},
        {"whole only by the last four bytes of a name ending in end",
         [](const TempDir &dir) {
             return "vantelis result set 3\ndirection B\nfile " + RecordedIdentity(dir.file("notes.csv")) +
                    " - notes.csv\nfile 1 2 b3.4 - legend\n";
         },
         Left::Removed},
        {"a name holding a slash",
         [](const TempDir &dir) {
             return "vantelis result set 3\ndirection B\nfile " + RecordedIdentity(dir.file("notes.csv")) +
                    " - sub/../notes.csv\nend\n";
         },
         Left::WithNote},
        {"a name that is two dots",
         [](const TempDir &) {
             return std::string("vantelis result set 3\ndirection B\nfile 1 2 b3.4 - ..\nend\n");
         },
         Left::WithNote},
        {"the folder itself",
         [](const TempDir &dir) {
             return "vantelis result set 3\ndirection B\nfile " + RecordedIdentity(dir.str()) + " - .\nend\n";
         },
         Left::WithNote},
        {"the writers' lock file",
         [](const TempDir &dir) {
             return "vantelis result set 3\ndirection B\nfile " + RecordedIdentity(dir.file(kWritersLock)) +
                    " - " + kWritersLock + "\nend\n";
         },
         Left::WithNote},
        {"the journal itself",
         [&](const TempDir &dir) {
             return "vantelis result set 3\ndirection B\nfile " + RecordedIdentity(dir.file(journalName)) +
                    " - " + journalName + "\nend\n";
         },
         Left::WithNote},
        {"a name twice",
         [](const TempDir &dir) {
             const std::string line = "file " + RecordedIdentity(dir.file("notes.csv")) + " - notes.csv\n";
             return "vantelis result set 3\ndirection B\n" + line + line + "end\n";
         },
         Left::WithNote},
        {"more after its end line",
         [](const TempDir &dir) {
             return "vantelis result set 3\ndirection B\nend\nfile " +
                    RecordedIdentity(dir.file("notes.csv")) + " - notes.csv\nend\n";
         },
         Left::WithNote},
        {"many megabytes",
         [](const TempDir &dir) {
             std::string text = "vantelis result set 3\ndirection B\n";
             const std::string id = RecordedIdentity(dir.file("notes.csv"));
             for (int i = 0; text.size() < (4u << 20); ++i)
                 text += "file " + id + " - notes" + std::to_string(i) + ".csv\n";
             return text + "file " + id + " - notes.csv\nend\n";
         },
         Left::WithNote},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFileBytes(dir.file("notes.csv"), "a user's notes");
        // A set published once makes the folder's lock file.
        std::string error;
        ASSERT_TRUE(ReplaceResultFile(dir.file("run1.png"), "a user's image", &error)) << error;
        const std::string lock = dir.file(kWritersLock);
        const FileSeen lockBefore = Seen(lock);
        const std::string lockIdentity = RecordedIdentity(lock);
        const std::string journal = dir.file(journalName);
        WriteFileBytes(journal, ""); // made first, so that the text may name it by its identity
        const std::string text = c.text(dir);
        WriteFileBytes(journal, text);
        const std::map<std::string, std::string> before = Entries(dir.str());
        CapturedNotes notes;
        RemoveStaleTemporaries(dir.str());
        EXPECT_EQ(ReadFileBytes(dir.file("notes.csv")), "a user's notes");
        EXPECT_EQ(ReadFileBytes(dir.file("run1.png")), "a user's image");
        EXPECT_EQ(Seen(lock), lockBefore);
        EXPECT_EQ(RecordedIdentity(lock), lockIdentity) << "the writers' lock file was replaced";
        if (c.left == Left::WithNote) {
            EXPECT_EQ(Entries(dir.str()), before);
            EXPECT_TRUE(notes.Any("'" + journal + "' is left as it is"))
                << testing::PrintToString(notes.notes);
        } else {
            std::map<std::string, std::string> expected = before;
            expected.erase(journalName);
            EXPECT_EQ(Entries(dir.str()), expected);
        }
    }
}

// A writer of the earlier version (names "<pid>_<n>") killed half-way inside a container, whose
// process id on this computer is a running process's (here this test's parent, which never ends
// first): its journal's lock, which that writer held for its whole publish, tells it is gone. The
// next write completes its set and leaves nothing of it. While a writer of that version still holds
// the lock, its set is left to it.
TEST(ResultSetTrust, AnEarlierVersionsSetIsRecoveredWhenItsProcessIdIsTaken)
{
    const pid_t taken = ::getppid();
    ASSERT_GT(taken, 1);
    ASSERT_EQ(::kill(taken, 0), 0);
    const std::string suffix = std::to_string(taken) + "_0";
    for (bool stillHeld : {false, true}) {
        SCOPED_TRACE(stillHeld ? "its writer still holds its lock" : "its writer is gone");
        TempDir dir;
        // The earlier version moved each earlier file aside and its new file in by renames: a.png
        // is in place, b.png still waits.
        WriteFileBytes(dir.file(".a.png.was" + suffix), "earlier a.png");
        WriteFileBytes(dir.file("a.png"), "new a.png");
        WriteFileBytes(dir.file("b.png"), "earlier b.png");
        WriteFileBytes(dir.file(".b.png.tmp" + suffix), "new b.png");
        const auto identity = [&](const std::string &name, char between) {
            struct stat info;
            EXPECT_EQ(::lstat(dir.file(name).c_str(), &info), 0);
            return std::to_string(info.st_dev) + between + std::to_string(info.st_ino);
        };
        const std::string journal = dir.file("." + suffix + ".publishing");
        WriteFileBytes(journal, "vantelis result set 2\ndirection F\nfile " + identity("a.png", ' ') + " " +
                                    identity(".a.png.was" + suffix, ':') + " a.png\nfile " +
                                    identity(".b.png.tmp" + suffix, ' ') + " " + identity("b.png", ':') +
                                    " b.png\nend\n");
        const std::map<std::string, std::string> before = Entries(dir.str());
        const int held = ::open(journal.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        if (stillHeld) {
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        std::string error;
        EXPECT_TRUE(ReplaceResultFile(dir.file("c.txt"), "c", &error)) << error;
        ::close(held);
        if (stillHeld) {
            EXPECT_EQ(Entries(dir.str()), With(before, "c.txt", "c"));
        } else {
            EXPECT_EQ(Entries(dir.str()),
                      (std::map<std::string, std::string>{
                          {"a.png", "new a.png"}, {"b.png", "new b.png"}, {"c.txt", "c"}}));
        }
    }
}

// A set's kept and put names are removed only under the journal that names them: a user's own
// files that are merely named like them (of this version's form or the earlier one's) stay through
// every publish and sweep in the folder.
TEST(ResultSetTrust, AUsersFileNamedLikeAKeptFileIsNeverRemoved)
{
    TempDir dir;
    const std::vector<std::string> names = {".run1.png.was3999999_0", ".run1.png.was0123456789abcdef",
                                            ".run1.png.put0123456789abcdef", ".run1.png.put3999999_1"};
    for (const std::string &name : names)
        WriteFileBytes(dir.file(name), "a user's own " + name);
    std::string error;
    ResultSet set;
    ASSERT_TRUE(set.Add(dir.file("run1.png"), "image", &error)) << error;
    ASSERT_TRUE(set.Add(dir.file("run1.small.png"), "small image", &error)) << error;
    ASSERT_TRUE(set.Publish(&error)) << error;
    RemoveStaleTemporaries(dir.str());
    std::map<std::string, std::string> expected = {{"run1.png", "image"}, {"run1.small.png", "small image"}};
    for (const std::string &name : names)
        expected[name] = "a user's own " + name;
    EXPECT_EQ(Entries(dir.str()), expected);
}

namespace {

// Runs work as uid (its own group) in a child process; its exit status, or -1.
int AsPlainUser(uid_t uid, const std::function<int()> &work)
{
    const int status = WaitForChild(StartAsUser(uid, static_cast<gid_t>(uid), [&] {
        ::umask(022);
        return work();
    }));
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// A writer killed half-way, its experiment then shared for reading (chmod -R go+rX), and another
// user who may only read the folder holding a read lock on the killed writer's journal: the
// owner's next publish recovers the half set and publishes its own, and a sweep alone completes the
// half set; nothing of the killed set is left. Also where the locks answer as a network file
// system's client does.
TEST(ResultSetTrust, AReadersLockOnAKilledWritersJournalDoesNotHoldUpItsRecovery)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    for (Locks locks : {Locks::Local, Locks::AsOnANetworkShare}) {
        for (ReaderLock kind : {ReaderLock::OpenFileRead, ReaderLock::ProcessRead, ReaderLock::SharedFlock}) {
            for (bool publish : {true, false}) {
                SCOPED_TRACE(std::string(LocksName(locks)) + ", " + ReaderLockName(kind) +
                             (publish ? ", the owner publishes" : ", a sweep alone"));
                TempDir dir;
                ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
                const std::string folder = dir.file("Montage");
                ASSERT_TRUE(MakeFolder(folder));
                ASSERT_EQ(::chown(folder.c_str(), users.first, users.first), 0);
                ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
                const auto publishSet = [&](const std::string &who) {
                    ResultSet set;
                    return set.Add(folder + "/a.png", who + " a.png") &&
                                   set.Add(folder + "/b.png", who + " b.png") && set.Publish()
                               ? 0
                               : 1;
                };
                ASSERT_EQ(AsPlainUser(users.first, [&] { return publishSet("earlier"); }), 0);
                const int killed = WaitForChild(StartAsUser(users.first, users.first, [&] {
                    SetPublishingHook([&](unsigned) {
                        if (ReadFileBytes(folder + "/a.png") == "first a.png")
                            ::raise(SIGKILL);
                    });
                    return publishSet("first");
                }));
                ASSERT_TRUE(Killed(killed));
                std::string journal;
                for (const DirEntry &entry : ListFolder(folder, "*.publishing"))
                    journal = folder + "/" + entry.name;
                ASSERT_FALSE(journal.empty());
                for (const DirEntry &entry : ListFolder(folder)) {
                    struct stat info;
                    const std::string path = folder + "/" + entry.name;
                    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
                    ASSERT_EQ(::chmod(path.c_str(), (info.st_mode & 07777) | 0044), 0);
                }
                HeldAsUser reader(users.second, users.second, [&](const std::function<bool()> &hold) {
                    const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
                    return fd >= 0 && TakeReaderLock(fd, kind) && hold();
                });
                ASSERT_TRUE(reader.Holds());
                const int status = AsPlainUser(users.first, [&] {
                    SimulateNetworkFileSystemLocks(locks == Locks::AsOnANetworkShare);
                    if (publish)
                        return publishSet("second");
                    RemoveStaleTemporaries(folder);
                    return 0;
                });
                EXPECT_EQ(reader.Release(), 0);
                EXPECT_EQ(status, 0);
                EXPECT_EQ(Entries(folder), SetOf(publish ? "second" : "first"));
            }
        }
    }
}

namespace {

// The owner's result files that every row below keeps.
const std::vector<std::string> kResults = {"run1.png", "run1.small.png", "run2.png", "run2.small.png"};

// The one journal in folder, "" when there is none.
std::string JournalPath(const std::string &folder)
{
    std::string found;
    for (const DirEntry &entry : ListFolder(folder, "*.publishing"))
        found = folder + "/" + entry.name;
    return found;
}

bool JournalWhole(const std::string &folder)
{
    const std::string journal = JournalPath(folder);
    const std::string bytes = journal.empty() ? std::string() : ReadFileBytes(journal);
    return bytes.size() > 4 && bytes.compare(bytes.size() - 4, 4, "end\n") == 0;
}

// Publishes names as user (umask mask) in a child, each holding "<who> <name>". The first time
// pauseAt holds before a step of the publish, the child is killed there (kill), or waits while
// meanwhile runs here (as root) and then goes on. The child's wait status, or -1.
int PublishAs(const UserInGroups &user, mode_t mask, const std::string &folder, const std::string &who,
              const std::vector<std::string> &names, const std::function<bool()> &pauseAt, bool kill,
              const std::function<void()> &meanwhile = nullptr)
{
    return RunPausingChild(
        [&](const std::function<void()> &pause) {
            return StartAsUserInGroups(user, [&] {
                ::umask(mask);
                SetResultSetNotes([](const std::string &) {});
                bool done = false;
                SetPublishingHook([&](unsigned) {
                    if (done || !pauseAt())
                        return;
                    done = true;
                    if (kill)
                        ::raise(SIGKILL);
                    pause();
                });
                ResultSet set;
                for (const std::string &name : names)
                    if (!set.Add(folder + "/" + name, who + " " + name))
                        return 1;
                return set.Publish() ? 0 : 2;
            });
        },
        meanwhile);
}

bool ExitedZero(int status)
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether user could overwrite the file at path with text.
bool Overwrites(const UserInGroups &user, const std::string &path, const std::string &text)
{
    std::vector<std::string> notes;
    const auto overwrite = [&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        return fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    };
    return AsUserWithNotes(user, overwrite, notes) == 0;
}

// A folder at path of owner's, in group, with mode.
bool MakeFolderOf(const std::string &path, uid_t owner, gid_t group, mode_t mode)
{
    return MakeFolder(path) && ::chown(path.c_str(), owner, group) == 0 && ::chmod(path.c_str(), mode) == 0;
}

// The owner's next run in folder, as the video run does it (a sweep), then a publish of another set:
// its notes.
std::vector<std::string> OwnersNextRun(const UserInGroups &owner, mode_t mask, const std::string &folder)
{
    std::vector<std::string> notes;
    const int status = AsUserWithNotes(
        owner,
        [&] {
            ::umask(mask);
            RemoveStaleTemporaries(folder);
            ResultSet set;
            return set.Add(folder + "/run3.png", "later run3.png") &&
                           set.Add(folder + "/run3.small.png", "later run3.small.png") && set.Publish()
                       ? 0
                       : 1;
        },
        notes);
    EXPECT_EQ(status, 0) << "the owner's next publish failed";
    return notes;
}

} // namespace

// A journal is its writer's alone: a member of the folder's group can neither write into the
// owner's journal nor link it, and a journal that others could have changed (as the build before
// this one left them, open to the group's writing) is held to the rules for another user's. In
// each form the member rewrites the journal to say that the owner's run2.png is a new file of the
// set without an earlier one (to be removed) and, unless only removing is in reach, that the
// member's own file is the earlier one of run2.small.png (to be put back there):
// - the owner's publish killed half-way in the owner's 3770 folder leaves its journal (also with
//   the owner's umask 007, and in a 3770 folder of the lab's head, where only removing is in reach);
// - a member links the journal while the owner's ordinary publish runs and rewrites the link after;
// - a member links into the owner's own 1777 folder the journal a killed publish of the owner's
//   left in a 2770 group folder, and rewrites it.
// The owner's next sweep and publish leave the owner's four files whole and the owner's; a journal
// the member could change is left as it is, named in exactly one note.
TEST(ResultSetTrust, AMemberCannotMakeTheOwnersJournalCostTheOwnerAFile)
{
    if (const std::string reason = TemporaryAccounts::CannotMake(); !reason.empty())
        GTEST_SKIP() << reason;
    TemporaryAccounts accounts;
    gid_t group = 0;
    std::vector<UserInGroups> members;
    ASSERT_TRUE(AddSharedGroup(accounts, 3, group, members));
    const UserInGroups &owner = members[0], &member = members[1], &head = members[2];
    enum class Form
    {
        Killed,               // the owner's publish killed half-way leaves the journal
        LinkedWhilePublished, // the member links it while the owner's publish runs
        LinkedFromAnother,    // the member links the journal a killed publish left in a 2770 folder
    };
    const struct
    {
        const char *name;
        Form form;
        mode_t mode;
        bool headsFolder;
        mode_t mask;
        bool replace; // the member's file is also put forward as an earlier file
    } cases[] = {
        {"killed, the owner's 3770 folder", Form::Killed, 03770, false, 022, true},
        {"killed, the owner's 3770 folder, umask 007", Form::Killed, 03770, false, 007, true},
        {"killed, the lab head's 3770 folder", Form::Killed, 03770, true, 022, false},
        {"linked while published, the owner's 3770 folder", Form::LinkedWhilePublished, 03770, false, 022,
         true},
        {"linked from a 2770 folder into the owner's 1777 folder", Form::LinkedFromAnother, 01777, false, 022,
         true},
    };
    const std::string theirs = "fedcba9876543210"; // the suffix of the member's link
    for (const auto &c : cases) {
        for (bool earlierBuild : {false, true}) {
            SCOPED_TRACE(std::string(c.name) +
                         (earlierBuild ? ", a journal as the build before left it (0660)" : ""));
            TempDir dir;
            ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
            const std::string folder = dir.file("Montage"), groupFolder = dir.file("Group");
            ASSERT_TRUE(MakeFolderOf(folder, c.headsFolder ? head.uid : owner.uid, group, c.mode));
            ASSERT_TRUE(MakeFolderOf(groupFolder, owner.uid, group, 02770));
            const auto in = [&](const std::string &name) { return folder + "/" + name; };
            const auto never = [] { return false; };
            ASSERT_TRUE(ExitedZero(PublishAs(owner, c.mask, folder, "earlier", kResults, never, false)));
            const std::string killedIn = c.form == Form::LinkedFromAnother ? groupFolder : folder;
            const auto run1Placed = [&] { return ReadFileBytes(killedIn + "/run1.png") == "new run1.png"; };

            // The journal the member goes for, and the name the member's text is read under.
            std::string journal, target;
            bool moved = false; // the member could link the journal where it was needed
            const auto link = [&] {
                journal = JournalPath(killedIn);
                if (earlierBuild) {
                    ASSERT_EQ(::chmod(journal.c_str(), 0660), 0);
                }
                target = in("." + theirs + ".publishing");
                std::vector<std::string> notes;
                moved = AsUserWithNotes(
                            member, [&] { return ::link(journal.c_str(), target.c_str()); }, notes) == 0;
            };
            if (c.form == Form::LinkedWhilePublished) {
                ASSERT_TRUE(ExitedZero(PublishAs(
                    owner, c.mask, folder, "new", {"run1.png", "run1.small.png"},
                    [&] { return JournalWhole(folder); }, false, link)));
            } else {
                ASSERT_TRUE(Killed(PublishAs(owner, c.mask, killedIn, "new", {"run1.png", "run1.small.png"},
                                             run1Placed, true)));
                if (c.form == Form::LinkedFromAnother) {
                    link();
                } else {
                    journal = target = JournalPath(folder);
                    if (earlierBuild) {
                        ASSERT_EQ(::chmod(journal.c_str(), 0660), 0);
                    }
                    moved = true;
                }
            }
            ASSERT_FALSE(target.empty());
            const std::string suffix = target.substr(target.rfind('/') + 2, 16);
            const std::string kept = in(".run2.small.png.was" + suffix);
            WriteFileBytes(kept, "the member's image");
            ASSERT_EQ(::chown(kept.c_str(), member.uid, member.primary), 0);
            std::string text = "vantelis result set 3\ndirection B\nfile " +
                               RecordedIdentity(in("run2.png")) + " - run2.png\n";
            if (c.replace)
                text += "file " + RecordedIdentity(in("run2.small.png")) + " " + RecordedIdentity(kept, ':') +
                        " run2.small.png\n";
            text += "end\n";
            const bool rewritten = moved && Overwrites(member, target, text);
            EXPECT_EQ(rewritten, earlierBuild) << "whether the member could change the owner's journal";

            const std::vector<std::string> notes = OwnersNextRun(owner, c.mask, folder);
            // The killed set ends whole, unless the member could overwrite its journal: then each of
            // its files is still one of the owner's, earlier or new.
            const bool run1New = ReadFileBytes(in("run1.png")) == "new run1.png";
            for (const std::string &name : kResults) {
                const bool isNew = name.rfind("run1", 0) == 0 &&
                                   (c.form == Form::LinkedWhilePublished ||
                                    (c.form == Form::Killed &&
                                     (rewritten ? ReadFileBytes(in(name)) == "new " + name : run1New)));
                EXPECT_EQ(Seen(in(name)), (FileSeen{(isNew ? "new " : "earlier ") + name, owner.uid}))
                    << name;
            }
            EXPECT_EQ(Seen(kept), (FileSeen{"the member's image", member.uid}));
            // A journal left (the one the member changed; a link the member could make where the
            // system does not protect links) is named in one note.
            const std::string left = JournalPath(folder);
            if (rewritten) {
                EXPECT_EQ(left, target);
                EXPECT_EQ(ReadFileBytes(target), text) << "the journal the member changed is left as it is";
            } else if (c.form == Form::Killed) {
                EXPECT_EQ(left, "") << "the owner's own set was not recovered";
            }
            EXPECT_EQ(NotesNaming(notes, left.empty() ? std::string(".publishing") : left),
                      left.empty() ? 0u : 1u)
                << testing::PrintToString(notes);
        }
    }
}

// A file of the owner's that the owner's umask left open to the group's writing (0664 in a lab's 3770
// folder) is all a member needs to forge a journal of the owner's own: the member links it at a
// journal name, the owner's own file leaves its first name, and the member writes a set of any form
// into it that puts back the owner's run2.png as a new file, and links run2.png at that set's
// temporary name as if it were staged there. The owner's next run leaves the journal as it is, with
// one note, and every file of the owner's stays whole: a journal others may write proves nothing,
// and neither do the second names another user can link.
TEST(ResultSetTrust, AJournalForgedInTheOwnersGroupWritableFileNeverCostsTheOwnerAFile)
{
    if (const std::string reason = TemporaryAccounts::CannotMake(); !reason.empty())
        GTEST_SKIP() << reason;
    TemporaryAccounts accounts;
    gid_t group = 0;
    std::vector<UserInGroups> members;
    ASSERT_TRUE(AddSharedGroup(accounts, 2, group, members));
    const UserInGroups &owner = members[0], &member = members[1];
    const std::string suffix = "fedcba9876543210";
    const auto never = [] { return false; };
    for (const std::string form : {"set 4", "set 3", "set 2", "names alone"}) {
        SCOPED_TRACE(form);
        TempDir dir;
        ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
        const std::string folder = dir.file("Montage");
        ASSERT_TRUE(MakeFolderOf(folder, owner.uid, group, 03770));
        const auto in = [&](const std::string &name) { return folder + "/" + name; };
        ASSERT_TRUE(ExitedZero(PublishAs(owner, 002, folder, "earlier", kResults, never, false)));
        ASSERT_TRUE(ExitedZero(PublishAs(owner, 002, folder, "old", {"old.png"}, never, false)));
        const std::string journal = in("." + suffix + ".publishing"), staged = in(".run2.png.tmp" + suffix);
        std::vector<std::string> said;
        ASSERT_EQ(AsUserWithNotes(
                      member, [&] { return ::link(in("old.png").c_str(), journal.c_str()); }, said),
                  0)
            << "the system lets a member link a file it may read and write";
        ASSERT_EQ(::unlink(in("old.png").c_str()), 0); // the owner's own file leaves its first name

        std::string run2 = RecordedIdentity(in("run2.png"));
        std::string text = "vantelis result set " + form.substr(4, 1) + "\ndirection B\n";
        if (form == "set 4")
            text += "folder " + RecordedIdentity(folder) + " " + suffix + "\n";
        if (form == "set 2")
            run2 = run2.substr(0, run2.rfind(' ')); // the earlier version recorded no proof
        text += "file " + run2 + " - run2.png\nend\n";
        if (form == "names alone")
            text = std::string("run2.png") + '\0'; // the earlier version's first form
        ASSERT_TRUE(Overwrites(member, journal, text));
        ASSERT_EQ(AsUserWithNotes(
                      member, [&] { return ::link(in("run2.png").c_str(), staged.c_str()); }, said),
                  0);
        struct stat info;
        ASSERT_EQ(::lstat(journal.c_str(), &info), 0);
        ASSERT_EQ(info.st_uid, owner.uid);
        ASSERT_EQ(info.st_nlink, 1u);

        const std::vector<std::string> notes = OwnersNextRun(owner, 002, folder);
        for (const std::string &name : kResults)
            EXPECT_EQ(Seen(in(name)), (FileSeen{"earlier " + name, owner.uid})) << name;
        EXPECT_EQ(ReadFileBytes(journal), text) << "the forged journal is left as it is";
        EXPECT_EQ(NotesNaming(notes, journal + "' is left as it is: its journal is one others may write"), 1u)
            << testing::PrintToString(notes);
        EXPECT_EQ(ReadFileBytes(in("run3.png")), "later run3.png");
    }
}

// A genuine journal of a set published whole, found again through a second name: a link the owner's
// own tools made while the set was published (a backup by hard links, "cp -al"), under another
// journal name in the same folder or in another folder, or put back under its own name from such a
// backup after the owner saved one of the set's files anew. Under another name or in another folder
// it is no journal of that folder's: nothing is changed by it, and one note says it is left. Back
// under its own name it names a set none of whose new files waits to be put in place: nothing of
// that set is put back, and only the journal goes.
TEST(ResultSetTrust, AJournalFoundAgainThroughALinkChangesNothing)
{
    if (const std::string reason = TemporaryAccounts::CannotMake(); !reason.empty())
        GTEST_SKIP() << reason;
    TemporaryAccounts accounts;
    gid_t group = 0;
    std::vector<UserInGroups> members;
    ASSERT_TRUE(AddSharedGroup(accounts, 1, group, members));
    const UserInGroups &owner = members[0];
    enum class Found
    {
        UnderAnotherName,
        InABackup,
        RestoredFromABackup,
    };
    for (Found found : {Found::UnderAnotherName, Found::InABackup, Found::RestoredFromABackup}) {
        SCOPED_TRACE(found == Found::UnderAnotherName ? "under another name in its folder"
                     : found == Found::InABackup      ? "in a backup folder made by links"
                                                      : "put back under its own name from a backup");
        const bool sameName = found == Found::UnderAnotherName;
        TempDir dir;
        ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
        const std::string folder = dir.file("Montage"), backup = dir.file("Montage.bak");
        ASSERT_TRUE(MakeFolderOf(folder, owner.uid, group, 02770));
        ASSERT_TRUE(MakeFolderOf(backup, owner.uid, group, 02770));
        const auto never = [] { return false; };
        ASSERT_TRUE(ExitedZero(
            PublishAs(owner, 002, folder, "earlier", {"run2.png", "run2.small.png"}, never, false)));
        std::string link, journal;
        const auto makeLink = [&] {
            journal = JournalPath(folder);
            if (sameName) {
                link = folder + "/.0123456789abcdef.publishing";
                EXPECT_EQ(::link(journal.c_str(), link.c_str()), 0);
                return;
            }
            for (const DirEntry &entry : ListFolder(folder)) {
                if (entry.name != kWritersLock) {
                    EXPECT_EQ(
                        ::link((folder + "/" + entry.name).c_str(), (backup + "/" + entry.name).c_str()), 0);
                }
            }
            link = backup + journal.substr(journal.rfind('/'));
        };
        const auto pauseAt = [&] {
            return sameName ? JournalWhole(folder) : ReadFileBytes(folder + "/run1.png") == "new run1.png";
        };
        ASSERT_TRUE(ExitedZero(
            PublishAs(owner, 002, folder, "new", {"run1.png", "run1.small.png"}, pauseAt, false, makeLink)));
        ASSERT_FALSE(link.empty());
        const std::string text = ReadFileBytes(link);
        const std::string swept = found == Found::InABackup ? backup : folder;
        if (found != Found::InABackup) {
            // The owner saves run1.small.png anew (an editor writes a new file and renames it over).
            WriteFileBytes(folder + "/.edit", "edited run1.small.png");
            ASSERT_EQ(::chown((folder + "/.edit").c_str(), owner.uid, group), 0);
            ASSERT_EQ(::rename((folder + "/.edit").c_str(), (folder + "/run1.small.png").c_str()), 0);
        }
        if (found == Found::RestoredFromABackup) {
            ASSERT_EQ(::link(link.c_str(), journal.c_str()), 0);
            ASSERT_EQ(::unlink(link.c_str()), 0);
        }
        const std::map<std::string, std::string> before = Entries(swept);
        const std::vector<std::string> notes = OwnersNextRun(owner, 002, swept);
        std::map<std::string, std::string> expected =
            With(With(before, "run3.png", "later run3.png"), "run3.small.png", "later run3.small.png");
        if (found == Found::RestoredFromABackup) {
            expected.erase(journal.substr(journal.rfind('/') + 1));
        } else {
            EXPECT_EQ(ReadFileBytes(link), text);
            EXPECT_EQ(NotesNaming(notes, link), 1u) << testing::PrintToString(notes);
        }
        EXPECT_EQ(Entries(swept), expected);
        EXPECT_EQ(ReadFileBytes(folder + "/run1.png"), "new run1.png");
    }
}

// A member's killed set in a folder the group shares (0770, 2770, 3770) is that member's to finish:
// another member's run never writes into its journal, and leaves it and every file of it as they
// are, with one note saying whose and how many; the member's own next run finishes it.
TEST(ResultSetTrust, AMembersKilledSetIsLeftForThatMember)
{
    if (const std::string reason = TemporaryAccounts::CannotMake(); !reason.empty())
        GTEST_SKIP() << reason;
    TemporaryAccounts accounts;
    gid_t group = 0;
    std::vector<UserInGroups> members;
    ASSERT_TRUE(AddSharedGroup(accounts, 2, group, members));
    const UserInGroups &owner = members[0], &member = members[1];
    for (mode_t mode : {mode_t(0770), mode_t(02770), mode_t(03770)}) {
        SCOPED_TRACE(mode == 03770 ? "3770" : mode == 0770 ? "0770" : "2770");
        TempDir dir;
        ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
        const std::string folder = dir.file("Montage");
        ASSERT_TRUE(MakeFolderOf(folder, owner.uid, group, mode));
        const auto never = [] { return false; };
        const std::vector<std::string> names = {"run1.png", "run1.small.png"};
        ASSERT_TRUE(ExitedZero(PublishAs(owner, 002, folder, "earlier", names, never, false)));
        // Killed once its first new file is in place.
        ASSERT_TRUE(Killed(PublishAs(
            owner, 002, folder, "new", names,
            [&] { return ReadFileBytes(folder + "/run1.png") == "new run1.png"; }, true)));
        const std::string journal = JournalPath(folder);
        ASSERT_FALSE(journal.empty());
        struct stat info;
        ASSERT_EQ(::lstat(journal.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 022, 0u) << "others may write the owner's journal";
        const std::map<std::string, std::string> left = Entries(folder);
        size_t hidden = 0;
        for (const auto &[name, bytes] : left)
            hidden += name[0] == '.';
        std::vector<std::string> notes;
        const int status = AsUserWithNotes(
            member,
            [&] {
                ::umask(002);
                const int fd = ::open(journal.c_str(), O_WRONLY);
                if (fd >= 0)
                    return 1;
                RemoveStaleTemporaries(folder);
                ResultSet set;
                return set.Add(folder + "/other.png", "the member's") &&
                               set.Add(folder + "/other.txt", "the member's") && set.Publish()
                           ? 0
                           : 2;
            },
            notes);
        EXPECT_EQ(status, 0)
            << "1: the member could open the owner's journal for writing, 2: its publish failed";
        EXPECT_EQ(Entries(folder),
                  With(With(left, "other.png", "the member's"), "other.txt", "the member's"));
        EXPECT_EQ(NotesNaming(notes, "left " + std::to_string(hidden) + " files of user '" +
                                         AccountName(owner.uid) + "' in '" + folder + "'"),
                  1u)
            << testing::PrintToString(notes);
        EXPECT_EQ(notes.size(), 1u) << testing::PrintToString(notes);
        ASSERT_EQ(AsUserWithNotes(
                      owner,
                      [&] {
                          RemoveStaleTemporaries(folder);
                          return 0;
                      },
                      notes),
                  0);
        EXPECT_EQ(Entries(folder),
                  (std::map<std::string, std::string>{{"run1.png", "new run1.png"},
                                                      {"run1.small.png", "new run1.small.png"},
                                                      {"other.png", "the member's"},
                                                      {"other.txt", "the member's"}}));
    }
}
