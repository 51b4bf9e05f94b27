// New folders made by name and files written into them through the folder's own descriptor.
#include "platform/Files.h"
#include "support/LabFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vantelis::test::new_folder {

using platform::ClosingFd;

TEST(NewFolder, IsAnsweredOnlyWhenThisCallMadeItAndItsFilesReplaceOnlyNames)
{
    TempDir dir;
    WriteFileBytes(dir.file("file"), "bytes");
    ASSERT_TRUE(platform::MakeFolder(dir.file("folder")));
    ASSERT_EQ(::symlink(dir.file("folder").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    for (const char *taken : {"file", "folder", "link", "dangling"}) {
        SCOPED_TRACE(taken);
        errno = 0;
        EXPECT_EQ(platform::OpenNewFolder(dir.file(taken)), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_FALSE(platform::MakeNewFolder(dir.file(taken)));
    }
    EXPECT_FALSE(platform::FolderExists(dir.file("nowhere")));
    // MakeFolder takes a folder found at the name, through a link too, as it is.
    EXPECT_TRUE(platform::MakeFolder(dir.file("link")));
    EXPECT_TRUE(platform::MakeFolder(dir.file("made/")));
    EXPECT_TRUE(platform::FolderExists(dir.file("made")));
    EXPECT_FALSE(platform::MakeFolder(dir.file("missing/deeper")));

    const ClosingFd made(platform::OpenNewFolder(dir.file("new/")));
    ASSERT_GE(made.get(), 0) << std::strerror(errno);
    struct stat info;
    ASSERT_EQ(::fstat(made.get(), &info), 0);
    struct stat atName;
    ASSERT_EQ(::lstat(dir.file("new").c_str(), &atName), 0);
    EXPECT_TRUE(platform::SameFile(info, atName));

    // A link at a file's name is replaced as a name, never written through; with mustBeNew it stays.
    ASSERT_EQ(::symlink(dir.file("file").c_str(), dir.file("new/a.txt").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("file").c_str(), dir.file("new/b.txt").c_str()), 0);
    std::string error;
    EXPECT_TRUE(platform::WriteFileInFolder(made.get(), "a.txt", dir.file("new/a.txt"), "a", false, &error))
        << error;
    EXPECT_TRUE(RegularFileHolding(dir.file("new/a.txt"), "a"));
    errno = 0;
    EXPECT_FALSE(platform::WriteFileInFolder(made.get(), "b.txt", dir.file("new/b.txt"), "b", true, &error));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_NE(error.find(dir.file("new/b.txt")), std::string::npos) << error;
    ASSERT_EQ(::lstat(dir.file("new/b.txt").c_str(), &atName), 0);
    EXPECT_TRUE(S_ISLNK(atName.st_mode));
    EXPECT_EQ(ReadFileBytes(dir.file("file")), "bytes");
    EXPECT_TRUE(platform::WriteFileInFolder(made.get(), "c.txt", dir.file("new/c.txt"), "c", true, &error))
        << error;
    // Nothing but the three names: no temporary is left.
    EXPECT_EQ(platform::ListFolder(dir.file("new")).size(), 3u);
}

// A member's folder put at the name in a lab folder before it is made is never taken for it.
TEST(NewFolder, AMembersFolderAtTheNameIsNeverTakenForTheNewOne)
{
    const std::string reason = CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    TempDir dir;
    LabFolder lab;
    ASSERT_TRUE(lab.Make(dir));
    const std::string name = lab.lab + "/run";
    ASSERT_TRUE(
        lab.AsMember([&] { return ::mkdir(name.c_str(), 0777) == 0 && ::chmod(name.c_str(), 0777) == 0; }));
    errno = 0;
    EXPECT_EQ(platform::OpenNewFolder(name), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(platform::MakeNewFolder(name));
}

} // namespace vantelis::test::new_folder
