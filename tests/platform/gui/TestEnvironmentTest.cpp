// The test programs' own safeguards: settings go to a home of the run, never the user's, and a
// modal dialog that nobody answers fails its test instead of hanging the run.
#include "support/gui/ModalDeadline.h"

#include <QDialog>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

TEST(TestEnvironmentTest, QtSettingsGoToTheRunsOwnHomeNotTheUsers)
{
    const char *runHome = std::getenv("VANTELIS_TEST_HOME");
    ASSERT_NE(runHome, nullptr);
    const std::string home = runHome;
    const passwd *user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_NE(home, std::string(user->pw_dir));
    EXPECT_EQ(std::string(std::getenv("HOME")), home);

    // Where Qt's file dialogs keep their history and view mode.
    QSettings qtProject(QSettings::UserScope, QStringLiteral("QtProject"));
    EXPECT_EQ(qtProject.fileName().toStdString().rfind(home + "/", 0), 0u)
        << qtProject.fileName().toStdString();
    const std::string config =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
    EXPECT_EQ(config.rfind(home + "/", 0), 0u) << config;
}

void OpenADialogNobodyAnswers()
{
    vantelis::test::ModalDeadline deadline(300);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Forgotten"));
    dialog.exec();
}

TEST(TestEnvironmentTest, AModalDialogNobodyAnswersIsClosedAndFailsTheTest)
{
    EXPECT_NONFATAL_FAILURE(OpenADialogNobodyAnswers(), "(\"Forgotten\") was still open after 300 ms");
}

} // namespace
