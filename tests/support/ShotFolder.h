#pragma once
// The folder a test run writes its screenshots into, for a person to look at: test-shots in the
// build folder (one per build, so per user), or VANTELIS_TEST_SHOTS when set.
#include "support/SourcePaths.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vantelis::test {

inline std::string ShotFolder()
{
    const char *chosen = std::getenv("VANTELIS_TEST_SHOTS");
    const std::string folder = chosen && *chosen ? chosen : TestShotsDir();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

// Path of the screenshot called name (without its extension).
inline std::string ShotPath(const std::string &name)
{
    return ShotFolder() + "/" + name + ".png";
}

} // namespace vantelis::test
