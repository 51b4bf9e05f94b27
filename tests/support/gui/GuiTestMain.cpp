#include "ModalDeadline.h"

#include <QApplication>
#include <gtest/gtest.h>

// GUI tests need one QApplication for the whole run; they run on the offscreen platform. No modal
// dialog may wait longer than a minute for its answer.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    vantelis::test::ModalDeadline deadline(60000);
    return RUN_ALL_TESTS();
}
