#pragma once
// A folder a group shares (setgid, 2770, as a lab's is) in which a second user, a member of the group,
// works, beside a private file of this process's user that the member may neither read nor write: the
// member's links and folders put where a writer of this user's works must never lead it to that file.
#include "support/OtherUser.h"
#include "support/TempDir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vantelis::test {

struct LabFolder
{
    SharedGroupUsers users;
    std::string lab;    // this user's, in the members' group, 2770
    std::string secret; // this user's own file, 0600 in a 0700 folder
    std::string secretBytes = "the owner's private bytes\n";

    // Makes both in dir (the lab folder under name); false when they cannot be made.
    bool Make(const TempDir &dir, const std::string &name = "lab")
    {
        users = FreeUserIds();
        lab = dir.file(name);
        secret = dir.file("private/secret.txt");
        if (::chmod(dir.str().c_str(), 0755) != 0 || ::mkdir(lab.c_str(), 0770) != 0 ||
            ::chown(lab.c_str(), ::geteuid(), users.group) != 0 || ::chmod(lab.c_str(), 02770) != 0 ||
            (::mkdir(dir.file("private").c_str(), 0700) != 0 && errno != EEXIST))
            return false;
        WriteFileBytes(secret, secretBytes);
        return ::chmod(secret.c_str(), 0600) == 0;
    }
    // Runs work as the member (the group's second user); true when it returned true.
    bool AsMember(const std::function<bool()> &work) const
    {
        return RunAsUser(users.second, users.group, [&] { return work() ? 0 : 1; }) == 0;
    }
    // The member's link at path to the private file.
    bool MemberLinksSecret(const std::string &path) const
    {
        return AsMember([&] { return ::symlink(secret.c_str(), path.c_str()) == 0; });
    }
    // The member's file at path, 0664 (shared with the group, as under umask 002), holding bytes.
    bool MemberPlantsSharedFile(const std::string &path, const std::string &bytes) const
    {
        return AsMember([&] {
            const mode_t earlier = ::umask(002);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0664);
            ::umask(earlier);
            return fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::close(fd) == 0;
        });
    }
    bool SecretUnchanged() const
    {
        struct stat info;
        return ReadFileBytes(secret) == secretBytes && ::stat(secret.c_str(), &info) == 0 &&
               (info.st_mode & 07777) == 0600;
    }
};

// The umask of a writer in a lab whose members share what they make (002), for one scope.
class LabUmask
{
  public:
    LabUmask() : m_earlier(::umask(002)) {}
    ~LabUmask() { ::umask(m_earlier); }
    LabUmask(const LabUmask &) = delete;
    LabUmask &operator=(const LabUmask &) = delete;

  private:
    mode_t m_earlier;
};

// Whether path itself (not followed) is a regular file holding bytes.
inline bool RegularFileHolding(const std::string &path, const std::string &bytes)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ReadFileBytes(path) == bytes;
}

} // namespace vantelis::test
