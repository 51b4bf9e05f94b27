// The program as a process, started by an account whose places for the single-instance lock are not
// all fit to hold it: the start goes on with the place that is, and the error log names the other.
#include "AppTestFixture.h"

#include "support/OtherUser.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vantelis::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The program binary: the build folder holds it, one level above the test binaries.
std::string ProgramFile()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() + "/vantelis";
}

// The session's runtime folder of an account (/run/user/<id>, as a login makes it), removed again
// with /run/user itself when that was made for it.
class SessionFolder
{
  public:
    SessionFolder(uid_t uid, gid_t gid) : m_path("/run/user/" + std::to_string(uid))
    {
        m_madeRoot = ::mkdir("/run/user", 0755) == 0;
        m_made = ::mkdir(m_path.c_str(), 0700) == 0 && ::chown(m_path.c_str(), uid, gid) == 0;
    }
    ~SessionFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
        if (m_madeRoot)
            ::rmdir("/run/user");
    }
    SessionFolder(const SessionFolder &) = delete;
    SessionFolder &operator=(const SessionFolder &) = delete;
    bool Made() const { return m_made; }
    const std::string &str() const { return m_path; }

  private:
    std::string m_path;
    bool m_madeRoot = false;
    bool m_made = false;
};

class InstanceLockPlacesTest : public AppStartupFixture
{
  protected:
    void SetUp() override
    {
        const std::string cannot = TemporaryAccounts::CannotMake();
        if (!cannot.empty())
            GTEST_SKIP() << cannot;
        ASSERT_TRUE(platform::FileExists(ProgramFile())) << "build the vantelis target first";
    }
};

TEST_F(InstanceLockPlacesTest, AStartWithOneUnsafePlaceLocksInTheOtherAndLogsTheOnePassedOver)
{
    TemporaryAccounts accounts;
    TempDir top;
    ASSERT_EQ(::chmod(top.str().c_str(), 0755), 0);
    const std::string home = top.file("home");
    const gid_t group = accounts.AddGroup();
    ASSERT_NE(group, static_cast<gid_t>(-1));
    const uid_t user = accounts.AddUser(group, {}, home);
    ASSERT_NE(user, static_cast<uid_t>(-1));
    const SessionFolder session(user, group);
    ASSERT_TRUE(session.Made()) << session.str();
    std::filesystem::create_directories(home + "/.local/state");
    for (const std::string &folder : {home, home + "/.local", home + "/.local/state"})
        ASSERT_EQ(::chown(folder.c_str(), user, group), 0);
    SeedDataFolder();
    const std::string exp = m_documents.file("exp");
    std::filesystem::create_directories(exp);
    ASSERT_EQ(::chown(m_documents.str().c_str(), user, group), 0);
    for (const auto &entry : std::filesystem::recursive_directory_iterator(m_documents.str()))
        ASSERT_EQ(::lchown(entry.path().c_str(), user, group), 0);

    const std::string homeFolder = home + "/.local/state/Vantelis";
    const std::string sessionFolder = session.str() + "/Vantelis";
    const struct
    {
        const char *what;
        std::string unsafe; // made writable by everyone, not sticky
        std::string passedOver;
        std::string used;
    } cases[] = {
        {"the home's folder", home + "/.local/state", homeFolder, sessionFolder},
        {"the session's folder", session.str(), sessionFolder, homeFolder},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &folder : {home + "/.local/state", session.str()})
            ASSERT_EQ(::chmod(folder.c_str(), folder == c.unsafe ? 0777 : 0700), 0);
        std::filesystem::remove_all(homeFolder);
        std::filesystem::remove_all(sessionFolder);
        std::string output;
        const int status = RunProgramAsUser(user, group, {ProgramFile(), "-m", exp, "false", "false", "out"},
                                            {"VANTELIS_DOCUMENTS=" + m_documents.str(), "HOME=" + home,
                                             "QT_QPA_PLATFORM=no-such-platform", "PATH=/usr/bin:/bin"},
                                            output);
        // The run gets as far as the analysis, which finds no capture log.
        EXPECT_EQ(status, 1) << output;
        EXPECT_THAT(output, HasSubstr("No capture log (*.log) in the experiment folder: "));
        EXPECT_THAT(output, Not(HasSubstr("SingleInstanceLock")));
        EXPECT_THAT(
            ErrorLogText(),
            HasSubstr("SingleInstanceLock() - the lock of one instance is not kept in '" + c.passedOver +
                      "': the folder '" + c.unsafe +
                      "' cannot be used: other users may rename what is in it (mode 0777, not sticky)"));
        EXPECT_FALSE(std::filesystem::exists(c.passedOver))
            << "nothing is made in a folder others may change";
        ASSERT_TRUE(std::filesystem::is_directory(c.used));
        EXPECT_EQ(
            std::distance(std::filesystem::directory_iterator(c.used), std::filesystem::directory_iterator()),
            1)
            << "the lock file";
    }
    EXPECT_THAT(ErrorLogText(), Not(HasSubstr("runs without it")));
}

} // namespace
} // namespace vantelis::test
