#pragma once
// Saves a window as <name>.png in the run's screenshot folder for a person to look at, fitted to
// its contents first when asked.
#include "support/ShotFolder.h"

#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vantelis::test {

inline void Shot(QWidget &window, const std::string &name, bool fitToContents = false)
{
    if (fitToContents)
        window.adjustSize();
    EXPECT_TRUE(window.grab().save(QString::fromStdString(vantelis::test::ShotPath(name))));
}

} // namespace vantelis::test
