#pragma once
// Every file this process writes is cut at a size, as on a disk that fills up, until it goes.
#include "platform/Files.h"

#include <sys/resource.h>

namespace vantelis::test {

class FileSizeLimit
{
  public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        platform::IgnoreFileSizeLimitSignal();
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        const struct rlimit limit = {bytes, m_old.rlim_max};
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_old); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool Set() const { return m_set; }

  private:
    struct rlimit m_old = {};
    bool m_set = false;
};

} // namespace vantelis::test
