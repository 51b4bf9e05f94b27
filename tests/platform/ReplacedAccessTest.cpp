// A new file that replaces another keeps who may read and write it: the rules of KeepEarlierAccess
// as real users meet them (children that become other users, accounts made for the test where only
// the account database can show a membership), and the steps of ReplaceInFolder.
#include "platform/ReplacedAccess.h"
#include "platform/ReplaceInFolder.h"
#include "platform/WriteLock.h"
#include "support/LockProbe.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"
#include "support/TemporaryAccounts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>

using namespace platform;
using ::testing::HasSubstr;
using vantelis::test::LockedElsewhere;
using vantelis::test::ReadFileBytes;
using vantelis::test::TempDir;
using vantelis::test::UserInGroups;
using vantelis::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// One row of RunAccessCases: the earlier file's owner, group and mode, the user who writes the new
// file, and whether KeepEarlierAccess must succeed. newOwner and newGroup are checked only when
// kept is true, so refused rows pass 0, 0.
struct AccessCase
{
    const char *what;
    uid_t owner; // of the earlier file
    gid_t group;
    mode_t mode;
    UserInGroups writer;
    bool kept;
    uid_t newOwner = 0; // when kept
    gid_t newGroup = 0;
    // Each string must appear somewhere in the refusal text. Kept rows leave it empty, so the
    // check loop adds nothing for them.
    std::vector<std::string> reason = {}; // when refused: parts of why
};

// Each case: the earlier file as the case says, a new file the writer makes in a folder everyone
// may write, given the earlier file's access by the writer.
void RunAccessCases(const std::vector<AccessCase> &cases)
{
    TempDir dir;
    // 0755 lets a writer running as another user pass through the temporary folder to reach its
    // case folder.
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    int n = 0;
    for (const AccessCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder (case0, case1, ...), so the fixed names "earlier" and
        // "new" never collide across cases.
        const std::string folder = dir.file("case" + std::to_string(n++));
        fs::create_directory(folder);
        // 0777 lets the writer create "new" even when it is neither the folder's owner nor in its
        // group.
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        const std::string earlierPath = folder + "/earlier";
        WriteFileBytes(earlierPath, "earlier");
        ASSERT_EQ(::chown(earlierPath.c_str(), c.owner, c.group), 0);
        // The mode is set after chown, so the stat below records exactly c.mode.
        ASSERT_EQ(::chmod(earlierPath.c_str(), c.mode), 0);
        struct stat earlier;
        ASSERT_EQ(::stat(earlierPath.c_str(), &earlier), 0);

        const std::string newPath = folder + "/new";
        std::string why;
        // Exit codes: 0 kept, 1 refused, 2 the new file could not be made. A 2 matches neither
        // expected status, so a creation failure fails the assertion instead of passing as a
        // refusal.
        const int status = vantelis::test::RunAsUserInGroups(
            c.writer,
            [&](std::string &said) {
                // O_EXCL guarantees a fresh file. Starting at 0600 means any group or other bits
                // checked below can only come from KeepEarlierAccess.
                const int fd = ::open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0)
                    return 2;
                return KeepEarlierAccess(fd, earlier, said) ? 0 : 1;
            },
            why);
        ASSERT_EQ(status, c.kept ? 0 : 1) << why;
        struct stat made;
        // The new file exists in both outcomes, because open succeeded before KeepEarlierAccess
        // ran.
        ASSERT_EQ(::stat(newPath.c_str(), &made), 0);
        if (c.kept) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(made.st_uid, c.newOwner);
            EXPECT_EQ(made.st_gid, c.newGroup);
            // Masking with 07777 compares the permission and set-id bits and drops the file-type
            // bits.
            EXPECT_EQ(made.st_mode & 07777, c.mode);
        }
        for (const std::string &part : c.reason)
            EXPECT_THAT(why, HasSubstr(part));
    }
}

// Refusals name an id the account database does not know this way: UserId(1234) gives "user id
// 1234".
std::string UserId(uid_t uid)
{
    return "user id " + std::to_string(uid);
}

std::string GroupId(gid_t gid)
{
    return "group id " + std::to_string(gid);
}

} // namespace

// Users and groups the account database does not know: a writer whose own group is not the lab's.
TEST(KeepEarlierAccess, KeepsTheGroupAndModeAndRefusesWhereSomeoneWouldLoseOrGainAccess)
{
    const std::string reason = vantelis::test::CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    // As the comment above says, these ids are unknown to the account database, so membership
    // cannot be looked up for them.
    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    const gid_t lab = users.group;
    // The second user's id is reused as the writer's own group id.
    const gid_t own = static_cast<gid_t>(users.second); // the writer's own group, free as its id
    // member and outsider differ only in whether the lab group is among their groups.
    const UserInGroups member{users.second, own, {own, lab}};
    const UserInGroups outsider{users.second, own, {own}};
    const UserInGroups root{0, 0, {0}};
    // Traced row six: the earlier file is root's with mode 0620. The member could write it only
    // through the group's -w-, but as the new file's owner it would get rw-, so it gains read and
    // the file is refused.
    RunAccessCases({
        {"root keeps the owner, the group and the mode", users.first, lab, 0660, root, true, users.first,
         lab},
        {"the writer who owns it gives it the group", users.second, lab, 0660, member, true, users.second,
         lab},
        {"an owner the account database does not know cannot be shown to keep access through the group",
         users.first,
         lab,
         0660,
         member,
         false,
         0,
         0,
         {"the new file cannot be given to its owner " + UserId(users.first) + " (Operation not permitted)",
          "would then lose read and write access: the account database does not show it to be a member of "
          "the "
          "group " +
              GroupId(lab),
          "(mode 0660)"}},
        {"a group the writer is not in cannot be kept: its members would lose and the writer's gain",
         users.first,
         lab,
         0660,
         outsider,
         false,
         0,
         0,
         {"the new file cannot be given the group " + GroupId(lab) + " (Operation not permitted)",
          "its group would be " + GroupId(own) + ", so the members of " + GroupId(lab) +
              " would lose read and write access and those of " + GroupId(own) +
              " would gain read and write access"}},
        {"a group that gives what everyone gets need not be kept", users.first, lab, 0666, outsider, true,
         users.second, own},
        {"the writer would gain read access as the owner",
         0,
         lab,
         0620,
         member,
         false,
         0,
         0,
         {"the writer " + UserId(users.second) +
          " would gain read access as the new file's owner (mode 0620)"}},
        {"a file of root's loses root nothing", 0, lab, 0660, member, true, users.second, lab},
    });
}

// Where only the account database can show that the earlier owner is a member of the group.
TEST(KeepEarlierAccess, AnOwnerShownToBeAMemberOfTheGroupKeepsAccessThroughIt)
{
    // Accounts are made in the account database, so membership here can come only from that
    // database.
    const std::string reason = vantelis::test::TemporaryAccounts::CannotMake();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    vantelis::test::TemporaryAccounts accounts;
    gid_t lab = 0, other = 0;
    uid_t byPrimary = 0, byList = 0, notMember = 0;
    lab = accounts.AddGroup();
    ASSERT_NE(lab, static_cast<gid_t>(-1));
    other = accounts.AddGroup();
    ASSERT_NE(other, static_cast<gid_t>(-1));
    // byPrimary has lab as its primary group, byList has lab in its supplementary list, and
    // notMember has lab as neither.
    byPrimary = accounts.AddUser(lab);
    ASSERT_NE(byPrimary, static_cast<uid_t>(-1));
    byList = accounts.AddUser(other, {lab});
    ASSERT_NE(byList, static_cast<uid_t>(-1));
    notMember = accounts.AddUser(other);
    ASSERT_NE(notMember, static_cast<uid_t>(-1));
    // Known accounts are named in refusals by quoted name rather than id, so the expected texts
    // need the real names.
    const std::string labName = ::getgrgid(lab)->gr_name;
    const std::string notMemberName = ::getpwuid(notMember)->pw_name;
    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    const gid_t own = static_cast<gid_t>(users.second);
    // The writer still uses free ids. Its membership in lab comes from its groups list, not from
    // the database.
    const UserInGroups member{users.second, own, {own, lab}};
    // Traced last row: byPrimary owned a 0620 file with rw- and, as a lab member, has only the
    // group's -w-. Once the writer owns the new file, byPrimary would lose read.
    RunAccessCases({
        {"an owner whose primary group it is", byPrimary, lab, 0660, member, true, users.second, lab},
        {"an owner listed among its members", byList, lab, 0660, member, true, users.second, lab},
        {"an owner with an account that is not a member",
         notMember,
         lab,
         0660,
         member,
         false,
         0,
         0,
         {"the new file cannot be given to its owner '" + notMemberName + "'",
          "'" + notMemberName +
              "' would then lose read and write access: the account database does not show it to be a member "
              "of the group '" +
              labName + "'"}},
        {"a member whose group may do less than its owner",
         byPrimary,
         lab,
         0620,
         member,
         false,
         0,
         0,
         {"would then lose read access: as a member of the group '" + labName +
          "' it has the group's access"}},
    });
}

namespace {

// Each test gets a fresh TempDir and a directory descriptor on it, which ReplaceInFolder's targets
// use as their folder.
class ReplaceInFolderTest : public ::testing::Test
{
  protected:
    // m_dir is declared before m_folder, so it is constructed first and its path exists when this
    // open runs.
    ReplaceInFolderTest() : m_folder(::open(m_dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~ReplaceInFolderTest() override { ::close(m_folder); }

    // The FolderFile carries the folder descriptor, the name relative to it, and the full path,
    // which appears in messages.
    FolderFile Target(const std::string &name) const
    {
        FolderFile file;
        file.folder = m_folder;
        file.name = name;
        file.path = m_dir.file(name);
        return file;
    }

    // The text is captured by value, so the body outlives the argument. It succeeds only when a
    // single write stores every byte.
    static WriteBody Text(const std::string &text)
    {
        return [text](int fd, std::string &) {
            return ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        };
    }

    // Sorting makes comparisons independent of directory order. Dot-named temporaries are listed
    // too, so a leftover would show.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(m_dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_dir;
    int m_folder;
};

} // namespace

TEST_F(ReplaceInFolderTest, TheNameHoldsTheWholeNewFileWithTheEarlierFilesAccess)
{
    const std::string path = m_dir.file("Settings.ini");
    WriteFileBytes(path, "earlier");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    struct stat earlier;
    // The earlier inode is kept so that a later check shows the name now holds a different file,
    // put there by rename rather than rewritten.
    ASSERT_EQ(::stat(path.c_str(), &earlier), 0);
    FolderFile file = Target("Settings.ini");
    // With this set, a file that changed at the name fails the replace with ReplaceStep::Changed,
    // as the failure cases show.
    file.earlier = &earlier;
    file.earlierMustStillBeThere = true;
    // While it is written, the temporary is locked and only its writer may read it.
    int lockedElsewhere = -2;
    mode_t modeWhileWritten = 0;
    std::string why;
    ASSERT_TRUE(ReplaceInFolder(
        file,
        [&](int fd, std::string &) {
            struct stat info;
            ::fstat(fd, &info);
            modeWhileWritten = info.st_mode & 0777;
            // file.temporary is already filled in when the body runs, so a second descriptor can
            // be opened on it by name.
            const int reader = ::openat(m_folder, file.temporary.c_str(), O_RDONLY | O_CLOEXEC);
            lockedElsewhere = LockedElsewhere(reader);
            ::close(reader);
            return ::write(fd, "new", 3) == 3;
        },
        why))
        << why;
    EXPECT_EQ(lockedElsewhere, 1);
    EXPECT_EQ(modeWhileWritten, 0600u);
    EXPECT_THAT(file.temporary, ::testing::StartsWith(".Settings.ini.tmp"));
    EXPECT_EQ(ReadFileBytes(path), "new");
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, earlier.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // Only the target name remains, which shows the temporary was renamed into place rather than
    // left behind.
    EXPECT_EQ(Names(), std::vector<std::string>{"Settings.ini"});

    // A new name: the mode asked for, as the umask allows; one that must be new.
    FolderFile fresh = Target("Fresh.txt");
    // With no earlier file, the mode comes from newFileMode as reduced by the umask.
    fresh.newFileMode = 0600;
    fresh.mustNotExist = true;
    ASSERT_TRUE(ReplaceInFolder(fresh, Text("fresh"), why)) << why;
    ASSERT_EQ(::stat(m_dir.file("Fresh.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileBytes(m_dir.file("Fresh.txt")), "fresh");
}

// In a folder a group writes, the temporary is its writer's alone (0600, its writer's group) while it
// is written, whatever the file it replaces gives the group; it has that file's access once in place.
TEST_F(ReplaceInFolderTest, ATemporaryIsItsWritersAloneUntilItHasTheEarlierFilesAccess)
{
    const std::string reason = vantelis::test::CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const vantelis::test::SharedGroupUsers ids = vantelis::test::FreeUserIds();
    // This folder has no set-group-id bit, so a new file takes its creator's group, not ids.group.
    ASSERT_EQ(::chown(m_dir.str().c_str(), 0, ids.group), 0);
    ASSERT_EQ(::chmod(m_dir.str().c_str(), 0770), 0);
    // In every row the temporary is 0600 in group 0, the group of the process writing it in this
    // run, even where the earlier file gives the group read and write.
    const struct
    {
        mode_t mode;
        gid_t group;
        mode_t whileWritten;
        gid_t groupWhileWritten;
    } cases[] = {
        {0600, ids.group, 0600, 0},
        {0640, ids.group, 0600, 0},
        {0660, ids.group, 0600, 0},
        {0660, ids.first, 0600, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " group " + std::to_string(c.group));
        const std::string path = m_dir.file("Settings.ini");
        WriteFileBytes(path, "earlier");
        ASSERT_EQ(::chown(path.c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        struct stat earlier;
        ASSERT_EQ(::stat(path.c_str(), &earlier), 0);
        FolderFile file = Target("Settings.ini");
        file.earlier = &earlier;
        struct stat whileWritten = {};
        std::string why;
        ASSERT_TRUE(ReplaceInFolder(
            file,
            [&](int fd, std::string &) {
                // fstat inside the body captures the temporary's mode and group while it is still
                // being written.
                return ::fstat(fd, &whileWritten) == 0 && ::write(fd, "new", 3) == 3;
            },
            why))
            << why;
        EXPECT_EQ(whileWritten.st_mode & 07777, c.whileWritten);
        EXPECT_EQ(whileWritten.st_gid, c.groupWhileWritten);
        struct stat after;
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_gid, c.group);
        EXPECT_EQ(ReadFileBytes(path), "new");
    }
}

// Every step that fails leaves the name holding what it held, nothing beside it, and says why.
TEST_F(ReplaceInFolderTest, AFailedStepLeavesTheNameAsItWasAndNothingBesideIt)
{
    const std::string path = m_dir.file("Settings.ini");
    const std::string other = m_dir.file("other");
    struct Case
    {
        const char *what;
        std::function<void(FolderFile &)> arrange;
        WriteBody body;
        ReplaceStep step;
        int err;
        std::string why;  // the start of why
        std::string left; // what the name holds afterwards
    };
    // The returned hook fails only the chosen step. It sets errno to err and returns true there,
    // and returns false at every other step.
    const auto failAt = [](ReplaceStep at, int err) {
        return [at, err](ReplaceStep step) { return step == at ? (errno = err, true) : false; };
    };
    const Case cases[] = {
        {"the temporary cannot be made",
         [&](FolderFile &f) { f.failHere = failAt(ReplaceStep::Create, EACCES); }, Text("new"),
         ReplaceStep::Create, EACCES, "cannot create '" + m_dir.file(".Settings.ini.tmp"), "earlier"},
        {"a link at the temporary's name is not followed",
         [&](FolderFile &f) {
             // A symlink sits at the temporary's name. The expected EEXIST, and the check that
             // "other" was never created, show that creation neither follows the link nor replaces
             // it.
             f.temporary = "taken";
             ASSERT_EQ(::symlink(other.c_str(), m_dir.file("taken").c_str()), 0);
         },
         Text("new"), ReplaceStep::Create, EEXIST, "cannot create '" + m_dir.file("taken") + "': File exists",
         "earlier"},
        {"the body cannot be written", nullptr, [](int, std::string &) { return errno = ENOSPC, false; },
         ReplaceStep::Write, ENOSPC, "cannot write '" + m_dir.file(".Settings.ini.tmp"), "earlier"},
        {"the body says why", nullptr,
         [](int, std::string &w) { return w = "no frames", errno = EIO, false; }, ReplaceStep::Write, EIO,
         "no frames", "earlier"},
        {"the flush fails", [&](FolderFile &f) { f.failHere = failAt(ReplaceStep::Flush, EIO); }, Text("new"),
         ReplaceStep::Flush, EIO, "cannot flush '" + m_dir.file(".Settings.ini.tmp"), "earlier"},
        {"the rename fails", [&](FolderFile &f) { f.failHere = failAt(ReplaceStep::Rename, EIO); },
         Text("new"), ReplaceStep::Rename, EIO, "cannot rename '" + m_dir.file(".Settings.ini.tmp"),
         "earlier"},
        {"another file took the name meanwhile",
         [&](FolderFile &) {
             // The rename after the stat gives the name a new inode. Because
             // earlierMustStillBeThere is set, the replace stops with EBUSY, and the name keeps
             // "theirs".
             WriteFileBytes(other, "theirs");
             ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
         },
         Text("new"), ReplaceStep::Changed, EBUSY, "'" + path + "' was replaced by another file meanwhile",
         "theirs"},
        {"a name that must be new is taken", [&](FolderFile &f) { f.mustNotExist = true; }, Text("new"),
         ReplaceStep::Rename, EEXIST, "cannot rename '" + m_dir.file(".Settings.ini.tmp"), "earlier"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Everything, including the "taken" link from an earlier case, is removed, so each case
        // starts from the same single file.
        for (const std::string &name : Names())
            fs::remove(m_dir.file(name));
        WriteFileBytes(path, "earlier");
        struct stat earlier;
        ASSERT_EQ(::stat(path.c_str(), &earlier), 0);
        FolderFile file = Target("Settings.ini");
        file.earlier = &earlier;
        file.earlierMustStillBeThere = true;
        if (c.arrange)
            c.arrange(file);
        std::string why;
        // None is the starting value, so a failure that never records a step is caught by the
        // comparison below.
        ReplaceStep step = ReplaceStep::None;
        // errno is cleared so that the comparison below sees only what ReplaceInFolder left in it.
        errno = 0;
        EXPECT_FALSE(ReplaceInFolder(file, c.body, why, &step));
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(step, c.step);
        EXPECT_THAT(why, ::testing::StartsWith(c.why));
        EXPECT_EQ(ReadFileBytes(path), c.left);
        std::vector<std::string> expected = {"Settings.ini"};
        // The link at "taken" was not made by ReplaceInFolder, so it is expected to stay beside
        // the name.
        if (file.temporary == "taken")
            expected.push_back("taken");
        EXPECT_EQ(Names(), expected);
        // In the rename case, "other" was moved onto the target, so it must be absent there too.
        EXPECT_FALSE(fs::exists(other)) << "nothing written through the link";
    }
}
