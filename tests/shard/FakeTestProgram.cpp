// A small test program for the test of scripts/test-shard: the kinds of test that a share's
// accounting must get right. A disabled test and a disabled suite (which sharding does not count), a
// skipped test, a parameterised test with a disabled instantiation, tests that fail (one of them a
// parameterised one) and one that ends the whole program with status 0, each only when the
// environment asks for it (FAKE_FAIL, FAKE_EXIT).
// Every test that starts appends a line to the file FAKE_RECORD names: "share <name>" when it runs in
// a share (GTEST_TOTAL_SHARDS set), "alone <name>" otherwise; so the test of the script knows which
// tests Google Test itself put in a share and which ones the script ran again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Record()
{
    const char *path = std::getenv("FAKE_RECORD");
    if (!path || !*path)
        return;
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    std::FILE *file = std::fopen(path, "a");
    if (!file)
        return;
    std::fprintf(file, "%s %s.%s\n", std::getenv("GTEST_TOTAL_SHARDS") ? "share" : "alone",
                 test->test_suite_name(), test->name());
    std::fclose(file);
}

bool Asked(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

TEST(Fake, DISABLED_NeverRuns)
{
    Record();
    ADD_FAILURE() << "a disabled test ran";
}

TEST(Fake, First) { Record(); }

TEST(Fake, Second) { Record(); }

TEST(Fake, Skips)
{
    Record();
    GTEST_SKIP() << "skipped as the program is made to";
}

TEST(Fake, FailsWhenAsked)
{
    Record();
    EXPECT_FALSE(Asked("FAKE_FAIL")) << "failing as asked";
}

TEST(Fake, ExitsWhenAsked)
{
    Record();
    if (Asked("FAKE_EXIT"))
        std::exit(0);
}

TEST(Fake, Third) { Record(); }

TEST(DISABLED_FakeSuite, NeverRuns)
{
    Record();
    ADD_FAILURE() << "a test of a disabled suite ran";
}

class FakeParam : public testing::TestWithParam<int>
{
};

TEST_P(FakeParam, Runs)
{
    Record();
    EXPECT_FALSE(GetParam() == 2 && Asked("FAKE_FAIL")) << "failing as asked";
}

INSTANTIATE_TEST_SUITE_P(Values, FakeParam, testing::Values(1, 2, 3));
INSTANTIATE_TEST_SUITE_P(DISABLED_Off, FakeParam, testing::Values(4));

TEST(Fake, Fourth) { Record(); }

} // namespace
