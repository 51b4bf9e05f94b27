#pragma once
// Where the tests find the repository's own files (templates, shipped data, golden files) and where
// they leave screenshots. The two paths are compiled into one source file only: were they on every
// test's command line, a checkout in another folder would miss the compiler cache for all of them.
#include <string>

namespace vantelis::test {

// The repository's top folder, as the build was configured from it.
std::string SourceDir();
// The build's test-shots folder (see ShotFolder).
std::string TestShotsDir();

} // namespace vantelis::test
