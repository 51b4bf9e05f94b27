/*
 * Returns the two folder paths compiled in as preprocessor definitions.
 */
#include "support/SourcePaths.h"

namespace vantelis::test {

std::string SourceDir()
{
    return VANTELIS_SOURCE_DIR;
}

std::string TestShotsDir()
{
    return VANTELIS_TEST_SHOTS_DIR;
}

} // namespace vantelis::test
