#pragma once
// A file this process may not write: mode 0444, and where the system still lets this process write
// it (root), marked immutable until the guard goes, so that refusals can be tried as root too.
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantelis::test {

class ReadOnlyFile
{
  public:
    explicit ReadOnlyFile(const std::string &path) : m_path(path)
    {
        if (::chmod(path.c_str(), 0444) != 0)
            return;
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            m_readOnly = true;
            return;
        }
        m_readOnly = SetImmutable(true);
        m_immutable = m_readOnly;
    }
    ~ReadOnlyFile()
    {
        if (m_immutable)
            SetImmutable(false);
    }
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;
    // False where the file could not be made one this process may not write (a file system
    // without the immutable mark, under root).
    bool Made() const { return m_readOnly; }

  private:
    bool SetImmutable(bool on) const
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::string m_path;
    bool m_readOnly = false;
    bool m_immutable = false;
};

} // namespace vantelis::test
