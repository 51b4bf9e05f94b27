// A colleague's headless fractionation of an experiment in a folder the lab's group shares: the
// channel position it detects is stored only where the settings file's owner and the group keep
// their access; otherwise the run still ends well and the error log says why nothing was stored.
#include "ExperimentTestSupport.h"
#include "experiment/HeadlessAnalysis.h"
#include "platform/Files.h"
#include "platform/ReplacedAccess.h"
#include "support/OtherUser.h"
#include "support/TemporaryAccounts.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>

using ::testing::HasSubstr;
using vantelis::test::ReadFileBytes;
using vantelis::test::SyntheticExperimentTruth;
using vantelis::test::UserInGroups;
namespace fs = std::filesystem;

namespace {

class SharedExperimentTest : public ExperimentTest
{
  protected:
    SharedExperimentTest()
    {
        // The colleague reads the experiment and the templates, and writes the error log.
        ::chmod(m_dir.str().c_str(), 0755);
        fs::create_directories(m_dir.file("LOG"));
        ::chmod(m_dir.file("LOG").c_str(), 0777);
    }

    // A copy of the generated experiment, the owner's, in a folder the lab's group may write; its
    // settings file 0660, the owner's and the lab's, without a stored channel position.
    std::string SharedCopy(const SyntheticExperimentTruth &t, const std::string &name, uid_t owner, gid_t lab)
    {
        const std::string folder = m_dir.file(name);
        fs::copy(t.folder, folder, fs::copy_options::recursive);
        EXPECT_EQ(::chown(folder.c_str(), owner, lab), 0);
        EXPECT_EQ(::chmod(folder.c_str(), 0770), 0);
        const std::string settings = folder + "/" + fs::path(t.settings_path).filename().string();
        EXPECT_EQ(ReadFileBytes(settings).find("CartridgeChannelDetected"), std::string::npos);
        EXPECT_EQ(::chown(settings.c_str(), owner, lab), 0);
        EXPECT_EQ(::chmod(settings.c_str(), 0660), 0);
        return folder;
    }

    // Runs -f on folder as user: 0 when it succeeded, 1 when not (its error in said).
    static int FractionationAs(const UserInGroups &user, const std::string &folder, std::string &said)
    {
        return vantelis::test::RunAsUserInGroups(
            user,
            [&](std::string &error) {
                return RunHeadlessExperimentAnalysis(kAnalysisFractionation, folder, false, false, "run1",
                                                     error)
                           ? 0
                           : 1;
            },
            said);
    }
};

TEST_F(SharedExperimentTest, AColleaguesFractionationLeavesTheSettingsFileTheOwnersAndTheGroups)
{
    const std::string reason = vantelis::test::CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    vantelis::test::SyntheticExperimentParams params = ClearFlowParams();
    const SyntheticExperimentTruth t =
        vantelis::test::WriteSyntheticExperiment(m_dir.file("generated"), params);
    theApp.m_data_directory = t.data_folder;
    const std::string settingsName = fs::path(t.settings_path).filename().string();

    // An owner the account database does not show to be in the lab's group: the run ends well with
    // its report, the settings file is as it was and the error log says why.
    const vantelis::test::SharedGroupUsers free = vantelis::test::FreeUserIds();
    const gid_t colleaguesOwn = static_cast<gid_t>(free.second);
    {
        const std::string folder = SharedCopy(t, "unknown-owner", free.first, free.group);
        const std::string settings = folder + "/" + settingsName;
        const std::string before = ReadFileBytes(settings);
        std::string error;
        EXPECT_EQ(FractionationAs({free.second, colleaguesOwn, {colleaguesOwn, free.group}}, folder, error),
                  0)
            << error;
        EXPECT_TRUE(fs::exists(folder + "/Fractionation/run1.txt"));
        EXPECT_EQ(ReadFileBytes(settings), before);
        struct stat info;
        ASSERT_EQ(::stat(settings.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, free.first);
        EXPECT_EQ(info.st_gid, free.group);
        EXPECT_THAT(ErrorLogText(m_dir),
                    HasSubstr("The detected channel position is not stored: "
                              "cannot keep the access of '" +
                              settings + "': the new file cannot be given to its owner user id " +
                              std::to_string(free.first)));
        EXPECT_THAT(ErrorLogText(m_dir), HasSubstr("does not show it to be a member of the group group id " +
                                                   std::to_string(free.group)));
    }

    // Owner and colleague both listed in the lab's group, each with a primary group of their own:
    // the position is stored, and the owner and the lab keep their access.
    const std::string accounts = vantelis::test::TemporaryAccounts::CannotMake();
    if (!accounts.empty())
        GTEST_SKIP() << accounts;
    vantelis::test::TemporaryAccounts made;
    gid_t lab = 0;
    std::vector<UserInGroups> members;
    ASSERT_TRUE(AddSharedGroup(made, 2, lab, members));
    const UserInGroups &owner = members[0], &colleague = members[1];
    const std::string folder = SharedCopy(t, "members", owner.uid, lab);
    const std::string settings = folder + "/" + settingsName;
    std::string error;
    ASSERT_EQ(FractionationAs(colleague, folder, error), 0) << error;
    EXPECT_TRUE(fs::exists(folder + "/Fractionation/run1.txt"));
    const std::string stored = ReadFileBytes(settings);
    EXPECT_THAT(stored, HasSubstr("CartridgeChannelDetectedOffset="));
    EXPECT_THAT(stored, HasSubstr("CartridgeChannelDetectedRotationCenterY="));
    struct stat info;
    ASSERT_EQ(::stat(settings.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, colleague.uid);
    EXPECT_EQ(info.st_gid, lab);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    std::string read;
    EXPECT_TRUE(vantelis::test::MayReadAndWrite(owner, settings, read));
    EXPECT_EQ(read, stored);
}

// The headless fractionation (-f) of an experiment whose settings file is a symbolic link: the
// user's own link to the user's own settings gets the detected position stored in the file it leads
// to, and stays a link. A link another user put there is never written through: the run still ends
// well with its report, and its caller is told on standard error, in one line, which file was not
// written and why.
TEST_F(SharedExperimentTest, AFractionationWritesThroughOnlyTheUsersOwnLinkAndSaysWhyNotOtherwise)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user is made by root";
    const SyntheticExperimentTruth t =
        vantelis::test::WriteSyntheticExperiment(m_dir.file("generated"), ClearFlowParams());
    theApp.m_data_directory = t.data_folder;
    const std::string settingsName = fs::path(t.settings_path).filename().string();
    const uid_t other = static_cast<uid_t>(vantelis::test::FreeUserIds().first);
    const struct
    {
        const char *what;
        uid_t linkOwner;
        bool stored;
    } cases[] = {
        {"the user's own link", ::geteuid(), true},
        {"another user's link", other, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = m_dir.file(std::string("linked-") + (c.stored ? "own" : "other"));
        fs::copy(t.folder, folder, fs::copy_options::recursive);
        const std::string settings = folder + "/" + settingsName;
        const std::string kept = folder + "-kept.ini";
        fs::rename(settings, kept);
        const std::string before = ReadFileBytes(kept);
        ASSERT_EQ(::symlink(kept.c_str(), settings.c_str()), 0);
        ASSERT_EQ(::lchown(settings.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
        std::string error;
        ::testing::internal::CaptureStderr();
        const bool ok =
            RunHeadlessExperimentAnalysis(kAnalysisFractionation, folder, false, false, "run1", error);
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << error;
        EXPECT_TRUE(fs::exists(folder + "/Fractionation/run1.txt"));
        EXPECT_TRUE(fs::is_symlink(settings));
        EXPECT_EQ(fs::read_symlink(settings), kept);
        if (c.stored) {
            EXPECT_THAT(ReadFileBytes(kept), HasSubstr("CartridgeChannelDetectedOffset="));
            EXPECT_THAT(ReadFileBytes(kept), HasSubstr("CartridgeChannelDetectedRotationCenterY="));
            EXPECT_THAT(said, ::testing::Not(HasSubstr("not stored"))) << said;
        } else {
            EXPECT_EQ(ReadFileBytes(kept), before);
            EXPECT_THAT(said,
                        HasSubstr("The detected channel position is "
                                  "not stored: '" +
                                  settings + "' is a symbolic link of user id " + std::to_string(other) +
                                  ", and a link of another user is never written through\n"))
                << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
    }
}

// A user who may read the experiment's settings file but not write it runs the headless montage
// (the fractionation and the video store the position alike): it ends well, and says once on standard error,
// as the run's other messages begin, that the position it found is not stored in the file and why: the file
// named once, no routine's name.
TEST_F(SharedExperimentTest, AReaderWhoMayNotWriteTheSettingsIsToldOnceInAUsersWords)
{
    const std::string reason = vantelis::test::CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    vantelis::test::SyntheticExperimentParams params = ClearFlowParams();
    params.unpumped_frames = 2;
    params.pumped_frames = 6;
    const SyntheticExperimentTruth t =
        vantelis::test::WriteSyntheticExperiment(m_dir.file("generated"), params);
    theApp.m_data_directory = t.data_folder;
    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    for (const auto &entry : fs::recursive_directory_iterator(m_dir.file("generated")))
        fs::permissions(entry.path(),
                        fs::perms::others_read |
                            (entry.is_directory() ? fs::perms::others_exec : fs::perms::none),
                        fs::perm_options::add);
    ::chmod(m_dir.file("generated").c_str(), 0755);
    // The reader may make the result folders, not change the settings file.
    ASSERT_EQ(::chmod(t.folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(t.settings_path.c_str(), 0644), 0);
    const std::string before = ReadFileBytes(t.settings_path);
    for (const int type : {kAnalysisMontage}) {
        SCOPED_TRACE(type);
        std::string said;
        const int status = vantelis::test::RunAsUserInGroups(
            {users.second, users.group, {users.group}},
            [&](std::string &text) {
                ::testing::internal::CaptureStderr();
                std::string error;
                const bool ok = RunHeadlessExperimentAnalysis(type, t.folder, false, false, "run1", error);
                text = ::testing::internal::GetCapturedStderr() + (ok ? "" : error);
                return ok ? 0 : 1;
            },
            said);
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(said, "The detected channel position is not stored in " + t.settings_path +
                            ": Permission denied\n");
        EXPECT_EQ(ReadFileBytes(t.settings_path), before);
    }
}

// In a folder the lab's group may write (2770, no sticky bit) the owner keeps the experiment's
// settings beside it and links them in (exp1/ExperimentSettings.ini -> ../conf/exp1.ini). The
// owner's own links are followed at every step, so the detected position goes into conf/exp1.ini.
// A member then renames conf and puts a link of his own there, to the owner's private folder: the
// owner's next fractionation still ends well, but writes nothing through the member's link (the
// owner's private copy stays byte for byte), and standard error says why, naming the link once.
TEST_F(SharedExperimentTest, AMembersLinkAboveTheSettingsFileIsNeverWrittenThrough)
{
    const std::string accounts = vantelis::test::TemporaryAccounts::CannotMake();
    if (!accounts.empty())
        GTEST_SKIP() << accounts;
    const SyntheticExperimentTruth t =
        vantelis::test::WriteSyntheticExperiment(m_dir.file("generated"), ClearFlowParams());
    theApp.m_data_directory = t.data_folder;
    vantelis::test::TemporaryAccounts made;
    gid_t labGroup = 0;
    std::vector<UserInGroups> members;
    ASSERT_TRUE(AddSharedGroup(made, 2, labGroup, members));
    const UserInGroups &owner = members[0], &member = members[1];

    const std::string lab = m_dir.file("lab");
    fs::create_directories(lab + "/conf");
    fs::copy(t.folder, lab + "/exp1", fs::copy_options::recursive);
    const std::string settings = lab + "/exp1/" + fs::path(t.settings_path).filename().string();
    const std::string text = ReadFileBytes(t.settings_path);
    fs::rename(settings, lab + "/conf/exp1.ini");
    ASSERT_EQ(::symlink("../conf/exp1.ini", settings.c_str()), 0);
    const std::string privateFolder = m_dir.file("private");
    fs::create_directories(privateFolder);
    vantelis::test::WriteFileBytes(privateFolder + "/exp1.ini", text);
    for (const std::string &top : {lab, privateFolder}) {
        ASSERT_EQ(::lchown(top.c_str(), owner.uid, top == lab ? labGroup : owner.primary), 0);
        for (const auto &entry : fs::recursive_directory_iterator(top))
            ASSERT_EQ(::lchown(entry.path().c_str(), owner.uid, top == lab ? labGroup : owner.primary), 0);
    }
    ASSERT_EQ(::chmod(lab.c_str(), 02770), 0);
    ASSERT_EQ(::chmod((lab + "/conf").c_str(), 02770), 0);
    ASSERT_EQ(::chmod(privateFolder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod((privateFolder + "/exp1.ini").c_str(), 0600), 0);

    // The owner's -f, as the owner: its status, and what it said on standard error.
    auto ownersRun = [&](std::string &said) {
        return vantelis::test::RunAsUserInGroups(
            owner,
            [&](std::string &text) {
                ::testing::internal::CaptureStderr();
                std::string error;
                const bool ok = RunHeadlessExperimentAnalysis(kAnalysisFractionation, lab + "/exp1", false,
                                                              false, "run1", error);
                text = ::testing::internal::GetCapturedStderr() + (ok ? "" : error);
                return ok ? 0 : 1;
            },
            said);
    };
    std::string said;
    ASSERT_EQ(ownersRun(said), 0) << said;
    EXPECT_THAT(ReadFileBytes(lab + "/conf/exp1.ini"), HasSubstr("CartridgeChannelDetectedOffset="))
        << "the owner's own links are followed";
    EXPECT_THAT(said, ::testing::Not(HasSubstr("not stored"))) << said;

    // The member, as the member: conf renamed, and his own link at its name.
    std::string memberSaid;
    ASSERT_EQ(vantelis::test::RunAsUserInGroups(
                  member,
                  [&](std::string &) {
                      return ::rename((lab + "/conf").c_str(), (lab + "/conf-old").c_str()) == 0 &&
                                     ::symlink(privateFolder.c_str(), (lab + "/conf").c_str()) == 0
                                 ? 0
                                 : 1;
                  },
                  memberSaid),
              0);
    const std::string before = ReadFileBytes(privateFolder + "/exp1.ini");
    ASSERT_EQ(ownersRun(said), 0) << said;
    EXPECT_EQ(ReadFileBytes(privateFolder + "/exp1.ini"), before);
    EXPECT_EQ(said, "The detected channel position is not stored in " + settings + ": '" + lab +
                        "/conf' is a symbolic link of " + platform::UserText(member.uid) +
                        ", and a link of another user is never written through\n");
    EXPECT_TRUE(fs::exists(lab + "/exp1/Fractionation/run1.txt"));
}

// The owner shares the experiment for reading (chmod -R go+rX); another user, who may only read it,
// holds read locks of every kind on every file it can open there. The owner's fractionation still
// stores the detected channel position, and the settings file keeps its owner, group and mode.
TEST_F(SharedExperimentTest, AReadersLocksNeverKeepTheChannelPositionFromBeingStored)
{
    const std::string reason = vantelis::test::CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const SyntheticExperimentTruth t =
        vantelis::test::WriteSyntheticExperiment(m_dir.file("generated"), ClearFlowParams());
    theApp.m_data_directory = t.data_folder;
    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    const std::string folder = SharedCopy(t, "shared", users.first, users.group);
    const std::string settings = folder + "/" + fs::path(t.settings_path).filename().string();
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), users.first, users.group), 0);
        const fs::perms readable =
            fs::perms::group_read | fs::perms::others_read |
            (entry.is_directory() ? fs::perms::group_exec | fs::perms::others_exec : fs::perms::none);
        fs::permissions(entry.path(), readable, fs::perm_options::add);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
    ASSERT_EQ(::chmod(settings.c_str(), 0664), 0);

    vantelis::test::HeldAsUser reader(users.second, users.second, [&](const std::function<bool()> &hold) {
        int locked = 0;
        for (const auto &entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file())
                continue;
            const int process = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            const int opening = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            const int flocked = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            struct flock shared = {};
            shared.l_type = F_RDLCK;
            shared.l_whence = SEEK_SET;
            if (process < 0 || opening < 0 || flocked < 0 || ::fcntl(process, F_SETLK, &shared) != 0 ||
                ::fcntl(opening, F_OFD_SETLK, &shared) != 0 || ::flock(flocked, LOCK_SH | LOCK_NB) != 0)
                return false;
            ++locked;
        }
        return locked > 0 && hold();
    });
    ASSERT_TRUE(reader.Holds());
    std::string error;
    EXPECT_EQ(FractionationAs({users.first, users.group, {users.group}}, folder, error), 0) << error;
    const std::string stored = ReadFileBytes(settings);
    EXPECT_THAT(stored, HasSubstr("CartridgeChannelDetectedOffset="));
    EXPECT_THAT(ErrorLogText(m_dir),
                ::testing::Not(HasSubstr("The detected channel position is not stored")));
    struct stat info;
    ASSERT_EQ(::stat(settings.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, users.first);
    EXPECT_EQ(info.st_gid, users.group);
    EXPECT_EQ(info.st_mode & 07777, 0664u);
    EXPECT_EQ(reader.Release(), 0);
}

// In a folder the lab's group may write (2770), a reader holds a read lock on the settings file, so
// the owner's fractionation must put a copy past it, and a member's killed writer left the turn file
// for such copies beside it. That turn file is the member's to remove: it stays byte for byte, the
// run still ends well with its report, the settings file is as it was, and the error log names the
// turn file and whose it is. (The writer's own is removed: tests/platform/FileLockTest.cpp.)
TEST_F(SharedExperimentTest, AMembersLeftTurnFileStaysAndIsNamedWithWhoseItIs)
{
    const std::string reason = vantelis::test::TemporaryAccounts::CannotMake();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const SyntheticExperimentTruth t =
        vantelis::test::WriteSyntheticExperiment(m_dir.file("generated"), ClearFlowParams());
    theApp.m_data_directory = t.data_folder;
    vantelis::test::TemporaryAccounts made;
    gid_t lab = 0;
    std::vector<UserInGroups> members;
    ASSERT_TRUE(AddSharedGroup(made, 2, lab, members));
    const UserInGroups &owner = members[0], &member = members[1];
    const std::string folder = SharedCopy(t, "lab", owner.uid, lab);
    ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
    const std::string settingsName = fs::path(t.settings_path).filename().string();
    const std::string settings = folder + "/" + settingsName;
    const std::string turn = folder + "/." + settingsName + ".turn";
    const std::string before = ReadFileBytes(settings), left = "left by a killed writer";
    vantelis::test::WriteFileBytes(turn, left);
    ASSERT_EQ(::chown(turn.c_str(), member.uid, lab), 0);
    ASSERT_EQ(::chmod(turn.c_str(), 0660), 0);
    struct stat turnBefore;
    ASSERT_EQ(::stat(turn.c_str(), &turnBefore), 0);
    // The reader: a read lock of this process on the settings file.
    const platform::ClosingFd reader(::open(settings.c_str(), O_RDONLY | O_CLOEXEC));
    struct flock shared = {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(reader.get(), F_SETLK, &shared), 0);

    std::string error;
    EXPECT_EQ(FractionationAs(owner, folder, error), 0) << error;
    EXPECT_TRUE(fs::exists(folder + "/Fractionation/run1.txt"));
    EXPECT_EQ(ReadFileBytes(settings), before);
    struct stat turnAfter;
    ASSERT_EQ(::stat(turn.c_str(), &turnAfter), 0);
    EXPECT_EQ(turnAfter.st_ino, turnBefore.st_ino);
    EXPECT_EQ(turnAfter.st_uid, member.uid);
    EXPECT_EQ(turnAfter.st_mode & 07777, 0660u);
    EXPECT_EQ(ReadFileBytes(turn), left);
    EXPECT_THAT(
        ErrorLogText(m_dir),
        HasSubstr("\tThe detected channel position is not stored: "
                  "timeout waiting for the write lock of " +
                  settings +
                  ": another process holds a read lock on the file, and no copy of it can be put in its "
                  "place: the turn file '" +
                  turn + "' of '" + ::getpwuid(member.uid)->pw_name +
                  "' that a writer left is that user's to remove\r\n"));
}

} // namespace
