// The main window's fixed rules that need no display: title and first bounds.
#include "KelvaneVersion.h"
#include "shell/KelvaneApp.h"
#include "shell/KelvaneWindow.h"
#include "tests/gui_support/GuiTestSupport.h"

TEST (MainWindowRules, TitleAndFirstBounds)
{
    EXPECT_EQ (KelvaneWindow::getTitleText(), juce::String ("kelvane  v") + kelvaneReleaseText());
    EXPECT_EQ (KelvaneApp::getBannerLine(), juce::String ("kelvane v") + kelvaneReleaseText() + "." + kelvaneRevision());

    struct Case
    {
        juce::Rectangle<int> userArea, expected;
    };
    const Case cases[] = {
        { { 0, 23, 1440, 877 }, { 50, 73, 1340, 777 } },
        { { 0, 0, 1440, 900 }, { 50, 50, 1340, 800 } },
        { { 1920, 0, 80, 60 }, { 1970, 50, 0, 0 } }, // smaller than the inset: nothing negative
    };
    for (auto& c : cases)
        EXPECT_EQ (KelvaneWindow::getInitialBounds (c.userArea), c.expected) << c.userArea.toString();
}
