#pragma once
// The operator screen is one object for the whole test program: each test that uses it starts from
// a screen with no state, inputs, images, colours, timers or event that an earlier test left.
#include "operator/CustomerUI.h"

#include <chrono>
#include <string>

namespace vantelis::test {

inline void ClearOperatorScreen()
{
    CustomerUI &screen = theCustomerUI();
    screen.Reset();
    // Reset leaves the screen's own timers (a queued message's) running; none reaches the next test.
    for (const auto &[id, period] : screen.Timers())
        screen.KillTimer(id);
    screen.SetHost({});
    screen.SetPreviewZoom({});
    screen.SetClientSize(1919, 1079);
    screen.Edit([](CustomerUIData &d) {
        const CustomerUIData fresh;
        d.inputLabels.clear();
        d.inputValues.clear();
        d.inputWidths.clear();
        d.editTexts = {};
        d.checkMarks = {};
        d.images.clear();
        d.imageColors.clear();
        d.selectionTitle = fresh.selectionTitle;
        d.backgroundColor = fresh.backgroundColor;
        d.textColor = fresh.textColor;
        d.highlightColor = fresh.highlightColor;
    });
    std::string ignored;
    screen.WaitForEvent(std::chrono::milliseconds(0), ignored); // drop an event left by another test
}

} // namespace vantelis::test
