// Settings files in a folder that a lab's group shares: a member who stores keys in a colleague's
// file leaves its owner and the group every access they had, or stores nothing and says why.
#include "Ostravo/ProfileInFolder.h"
#include "ProfileTestSupport.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"
#include "support/TemporaryAccounts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using ::testing::HasSubstr;
using vantelis::test::ReadFileBytes;
using vantelis::test::TempDir;
using vantelis::test::UserInGroups;
using vantelis::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

const char kSettingsText[] = "[Cartridge]\r\nCartridgeUpperChannel=400\r\n";

// An experiment folder of owner's that the group lab may write (mode folderMode) and its settings
// file, 0660, owner's and the lab's.
std::string SharedExperiment(const TempDir &dir, const std::string &name, mode_t folderMode, uid_t owner,
                             gid_t lab)
{
    const std::string folder = dir.file(name);
    fs::create_directory(folder);
    EXPECT_EQ(::chown(folder.c_str(), owner, lab), 0);
    EXPECT_EQ(::chmod(folder.c_str(), folderMode), 0);
    const std::string settings = folder + "/ExperimentSettings.ini";
    WriteFileBytes(settings, kSettingsText);
    EXPECT_EQ(::chown(settings.c_str(), owner, lab), 0);
    EXPECT_EQ(::chmod(settings.c_str(), 0660), 0);
    return settings;
}

// Stores key=value in the file as the member; 0 when stored, 1 when not (why in said).
int StoreAs(const UserInGroups &member, const std::string &settings, const std::string &key,
            const std::string &value, std::string &said)
{
    return vantelis::test::RunAsUserInGroups(
        member,
        [&](std::string &why) {
            return Ostravo::WriteProfileItemsInFolder(settings, "Cartridge", {{key, value}}, why) ? 0 : 1;
        },
        said);
}

std::vector<std::string> EntryNames(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

// The owner and a colleague are members of the lab's group, listed in it; each one's primary group
// is their own. In a folder without the set-group bit a new file would be in the colleague's group.
TEST(WriteProfileItemsInFolder, AColleaguesStoreLeavesTheOwnerAndTheGroupTheirAccess)
{
    const std::string reason = vantelis::test::TemporaryAccounts::CannotMake();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    vantelis::test::TemporaryAccounts accounts;
    gid_t lab = 0;
    std::vector<UserInGroups> members;
    ASSERT_TRUE(AddSharedGroup(accounts, 2, lab, members));
    const UserInGroups &first = members[0], &second = members[1];
    const uid_t owner = first.uid;
    const vantelis::test::SharedGroupUsers free = vantelis::test::FreeUserIds();
    const UserInGroups third{
        free.first, static_cast<gid_t>(free.first), {static_cast<gid_t>(free.first), lab}};

    TempDir dir;
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    for (const mode_t folderMode : {0770, 02770}) {
        SCOPED_TRACE(folderMode);
        const std::string settings =
            SharedExperiment(dir, "exp" + std::to_string(folderMode), folderMode, owner, lab);
        std::string why;
        ASSERT_EQ(StoreAs(second, settings, "CartridgeChannelDetectedOffset", "12", why), 0) << why;
        const std::string stored = std::string(kSettingsText) + "CartridgeChannelDetectedOffset=12\r\n";
        EXPECT_EQ(ReadFileBytes(settings), stored);
        struct stat info;
        ASSERT_EQ(::stat(settings.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, second.uid) << "only root can give a file away";
        EXPECT_EQ(info.st_gid, lab);
        EXPECT_EQ(info.st_mode & 07777, 0660u);
        for (const UserInGroups &user : {first, third}) {
            std::string read;
            EXPECT_TRUE(vantelis::test::MayReadAndWrite(user, settings, read)) << user.uid;
            EXPECT_EQ(read, stored);
        }
        // The owner stores in turn: the file is the owner's once more, and still the colleague's to
        // write.
        ASSERT_EQ(StoreAs(first, settings, "CartridgeChannelDetectedOffset", "13", why), 0) << why;
        ASSERT_EQ(::stat(settings.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, owner);
        EXPECT_EQ(info.st_gid, lab);
        EXPECT_EQ(info.st_mode & 07777, 0660u);
        std::string read;
        EXPECT_TRUE(vantelis::test::MayReadAndWrite(second, settings, read));
        EXPECT_EQ(read, std::string(kSettingsText) + "CartridgeChannelDetectedOffset=13\r\n");
        EXPECT_EQ(EntryNames(fs::path(settings).parent_path().string()),
                  std::vector<std::string>{"ExperimentSettings.ini"});
    }
}

// An owner the account database does not show to be in the lab's group could lose the file with a
// colleague's store: nothing is stored, the file stays byte for byte, and why says so.
TEST(WriteProfileItemsInFolder, WhereTheOwnersAccessCannotBeShownToStayNothingIsStored)
{
    const std::string reason = vantelis::test::CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    const gid_t colleaguesOwn = static_cast<gid_t>(users.second);
    const UserInGroups second{users.second, colleaguesOwn, {colleaguesOwn, users.group}};
    TempDir dir;
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    for (const mode_t folderMode : {0770, 02770}) {
        SCOPED_TRACE(folderMode);
        const std::string settings =
            SharedExperiment(dir, "exp" + std::to_string(folderMode), folderMode, users.first, users.group);
        struct stat before;
        ASSERT_EQ(::stat(settings.c_str(), &before), 0);
        std::string why;
        EXPECT_EQ(StoreAs(second, settings, "CartridgeChannelDetectedOffset", "12", why), 1);
        EXPECT_THAT(why, HasSubstr("cannot keep the access of '" + settings +
                                   "': the new file cannot be given to "
                                   "its owner user id " +
                                   std::to_string(users.first)));
        EXPECT_THAT(why,
                    HasSubstr("would then lose read and write access: the account database does not show "
                              "it to be a member of the group group id " +
                              std::to_string(users.group)));
        EXPECT_EQ(ReadFileBytes(settings), kSettingsText);
        struct stat after;
        ASSERT_EQ(::stat(settings.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, users.first);
        EXPECT_EQ(after.st_gid, users.group);
        EXPECT_EQ(EntryNames(fs::path(settings).parent_path().string()),
                  std::vector<std::string>{"ExperimentSettings.ini"});
    }
}

// Why nothing was stored reaches the user of the analysis: it names the file, not a routine.
TEST(WriteProfileItemsInFolder, WhyNamesTheFileInPlainWords)
{
    TempDir dir;
    const std::string settings = dir.file("ExperimentSettings.ini");
    auto store = [&](std::string &why) {
        return Ostravo::WriteProfileItemsInFolder(settings, "Cartridge",
                                                  {{"CartridgeChannelDetectedOffset", "7"}}, why);
    };
    std::string why;
    WriteFileBytes(settings, "[Cartridge] note\r\nCartridgeUpperChannel=400\r\n");
    EXPECT_FALSE(store(why));
    EXPECT_EQ(why, "Section header cannot be parsed or section holds an invalid line: Cartridge in file: " +
                       settings);

    vantelis::test::LoadRandomBin(dir, 1, 64000, "first.bin");
    WriteFileBytes(settings, kSettingsText);
    EString message;
    ASSERT_TRUE(Ostravo::E_EncryptFile(settings.c_str(), message)) << message.c_str();
    const std::string enciphered = ReadFileBytes(settings);
    vantelis::test::LoadRandomBin(dir, 2, 64000, "second.bin");
    EXPECT_FALSE(store(why));
    EXPECT_EQ(why,
              "'" + settings +
                  "' is encrypted and cannot be read: the key file rand.bin it was encrypted with is not the "
                  "one loaded");
    Ostravo::E_ForgetRandomFile();
    EXPECT_FALSE(store(why));
    EXPECT_EQ(
        why,
        "'" + settings +
            "' is encrypted and cannot be read: the key file rand.bin it was encrypted with is not loaded");
    EXPECT_EQ(ReadFileBytes(settings), enciphered);
}
