// New folders made by name and files written into them through the folder's own descriptor.
#include "platform/Files.h"
#include "support/LabFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
        EXPECT_EQ(platform::MakeOwnFolder(dir.file(taken)), -1);
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_FALSE(platform::FolderExists(dir.file("nowhere")));
    // MakeFolder takes a folder found at the name, through a link too, as it is.
    EXPECT_TRUE(platform::MakeFolder(dir.file("link")));
    EXPECT_TRUE(platform::MakeFolder(dir.file("made/")));
    EXPECT_TRUE(platform::FolderExists(dir.file("made")));
    // Missing levels are made on request, each through the level above; a file in the way fails,
    // naming it.
    std::string why;
    EXPECT_FALSE(platform::MakeFolder(dir.file("missing/deeper"), &why));
    EXPECT_EQ(why, "cannot open '" + dir.file("missing") + "': No such file or directory");
    EXPECT_TRUE(platform::MakeFolder(dir.file("missing/deeper/") + "/last", &why, true)) << why;
    EXPECT_TRUE(platform::FolderExists(dir.file("missing/deeper/last")));
    EXPECT_TRUE(platform::MakeFolder(dir.file("link/inside"), &why, true)) << why;
    EXPECT_TRUE(platform::FolderExists(dir.file("folder/inside")));
    errno = 0;
    EXPECT_FALSE(platform::MakeFolder(dir.file("file/sub/deeper"), &why, true));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(why, "'" + dir.file("file") + "' is a file, not a folder");
    EXPECT_FALSE(platform::MakeFolder(dir.file("dangling/sub"), &why, true));
    EXPECT_FALSE(platform::MakeFolder(""));
    EXPECT_TRUE(platform::MakeFolder("/"));

    const ClosingFd made(platform::MakeOwnFolder(dir.file("new/")));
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

    // Made inside a folder by its descriptor: a new level of the new folder, proven the same way.
    const ClosingFd inner(platform::MakeOwnFolder("Images", 0777, made.get()));
    ASSERT_GE(inner.get(), 0) << std::strerror(errno);
    EXPECT_TRUE(platform::FolderExists(dir.file("new/Images")));
    EXPECT_EQ(platform::MakeOwnFolder("Images", 0777, made.get()), -1);
    EXPECT_EQ(platform::MakeOwnFolder("a.txt", 0777, made.get()), -1);
}

// A path of folders: missing levels are made, whatever separators it is written with; levels found
// are left as they are; a file in the way fails.
TEST(NewFolder, APathOfFoldersIsMadeLevelByLevel)
{
    TempDir dir;
    ASSERT_TRUE(platform::MakeFolder(dir.file("a/b"), nullptr, true));
    const std::vector<platform::DirEntry> before = platform::ListFolder(dir.str());
    for (const std::string &found : {dir.file("a/b"), dir.file("a/b") + "/", dir.str()})
        EXPECT_TRUE(platform::MakeFolder(found)) << found;
    EXPECT_EQ(platform::ListFolder(dir.str()).size(), before.size());
    for (const char *relative : {"/x/y/z", "/p/q/", "\\w1\\w2\\w3\\"}) {
        EXPECT_TRUE(platform::MakeFolder(dir.str() + relative, nullptr, true)) << relative;
        EXPECT_TRUE(platform::FolderExists(dir.str() + relative)) << relative;
    }
    EXPECT_TRUE(platform::FolderExists(dir.file("w1/w2/w3")));
    WriteFileBytes(dir.file("file.txt"), "x");
    EXPECT_FALSE(platform::MakeFolder(dir.file("file.txt")));
    EXPECT_FALSE(platform::MakeFolder(dir.file("file.txt/sub/deeper"), nullptr, true));
    EXPECT_FALSE(platform::FolderExists(dir.file("sub")));
}

// A folder of this user's own, found or made, is opened; anything else at the name is not.
TEST(NewFolder, OwnFolderIsFoundOrMadeAndNothingElseIsTakenForIt)
{
    TempDir dir;
    const ClosingFd parent(::open(dir.str().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(parent.get(), 0);
    for (int i = 0; i < 2; ++i) {
        const ClosingFd own(platform::OpenOwnFolder(parent.get(), "DMP"));
        EXPECT_GE(own.get(), 0) << "found or made, try " << i;
    }
    WriteFileBytes(dir.file("file"), "bytes");
    ASSERT_TRUE(platform::MakeFolder(dir.file("real")));
    ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
    for (const char *taken : {"file", "link"}) {
        errno = 0;
        EXPECT_EQ(platform::OpenOwnFolder(parent.get(), taken), -1) << taken;
    }
    EXPECT_EQ(platform::OpenOwnFolder(-1, "DMP"), -1);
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
    EXPECT_EQ(platform::MakeOwnFolder(name), -1);
    EXPECT_EQ(errno, EEXIST);
    // Nor is it opened as a folder of this user's own.
    const ClosingFd labFolder(::open(lab.lab.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    errno = 0;
    EXPECT_EQ(platform::OpenOwnFolder(labFolder.get(), "run"), -1);
    EXPECT_EQ(errno, EEXIST);
}

} // namespace vantelis::test::new_folder
