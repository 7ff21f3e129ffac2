// The job table as the main component assembles it: in the tool frame, over the Peer's table
// model, with the standard columns; the title logo's fade; the widgets never take the focus;
// questions of the tool frame appear as the Peer's overlays.
#include "widgets/ApplicationDialogs.h"
#include "style/StyleConstants.h"
#include "tests/shell/ShellFixture.h"

using namespace kelvane::test;

namespace
{
struct TableAssembly : ShellFixture
{
    Table& table()
    {
        auto* t = peer->tableToolFrame.getTable();
        if (t == nullptr)
            throw std::runtime_error ("no table");
        return *t;
    }
};
} // namespace

TEST_F (TableAssembly, TheTableSitsInTheToolFrameOverThePeersModel)
{
    auto& t = table();
    EXPECT_EQ (t.getName(), "Table");
    EXPECT_EQ (t.getParentComponent(), &peer->tableToolFrame);
    EXPECT_TRUE (t.isVisible());
    EXPECT_EQ (t.getModel(), &peer->tableModel);
    EXPECT_EQ (peer->tableToolFrame.getName(), "TableToolFrame");
    EXPECT_EQ (peer->getIndexOfChildComponent (&peer->tableToolFrame), 2); // after the bar and the switcher
    EXPECT_EQ (peer->tableToolFrame.getBounds(), juce::Rectangle<int> (0, 82, 1340, 777 - 102));

    // The filter field is bound to the model but never shown.
    EXPECT_EQ (peer->tableFilter.getParentComponent(), nullptr);

    // Keys typed anywhere in the table reach the command keys: no table widget takes the focus.
    for (juce::Component* c : { static_cast<juce::Component*> (&t), static_cast<juce::Component*> (&t.getViewport()),
                                static_cast<juce::Component*> (&t.getBody()) })
        EXPECT_FALSE (c->getWantsKeyboardFocus());
}

TEST_F (TableAssembly, StandardColumnsAreOneWidthWithTheFirstThreeWider)
{
    auto& header = table().getHeader();
    ASSERT_EQ (header.getNumColumns(), 8);

    // W: the widest title in Roboto Light 16, rounded up, plus 8.
    const auto font = kelvane::style::fontForTextStyle (kelvane::style::textLight16OffWhite);
    const juce::StringArray titles { "Files to Process", "\b     Scan Status     \b", "\b   Normalisation Status  \b", "Integrated",
                                     "Max. Momentary", "Max. Short-Term", "Loudness Range", "Max. True Peak" };
    int widest = 0;
    for (auto& text : titles)
        widest = juce::jmax (widest, (int) std::ceil (font.getStringWidthFloat (text)));
    const int w = widest + 8;

    for (int c = 0; c < 8; ++c)
    {
        auto* cell = header.getHeaderCell (c);
        ASSERT_NE (cell, nullptr);
        EXPECT_EQ (cell->columnId, c);
        EXPECT_EQ (cell->initialWidth, c < 3 ? (int) (1.2f * (float) w) : w) << c;
        EXPECT_EQ (cell->resizable, c == 0) << c;
        EXPECT_EQ (cell->name, titles[c]) << c;
    }
}

TEST_F (TableAssembly, ImportedJobsShowAsRows)
{
    addJobs (3);
    EXPECT_EQ (peer->tableModel.getNumRows(), 3);
    table().refreshTick();
    EXPECT_EQ (table().getBody().getTotalHeight() > 0, true);
}

TEST_F (TableAssembly, ToolFrameQuestionsAreShownAsOverlays)
{
    addJobs (2);
    table().getBody().setRowRangeSelected (0, 1, true);
    peer->tableToolFrame.removeSelectRows();
    auto* dialog = peer->overlay.getCurrent() != nullptr
        ? dynamic_cast<kelvane::Dialog*> (peer->overlay.getCurrent()->getContent())
        : nullptr;
    ASSERT_NE (dialog, nullptr);
    EXPECT_TRUE (peer->overlay.isShowingOverlay());
    EXPECT_TRUE (dialog->getTitle().getText().startsWith ("Remove"));
}

TEST_F (TableAssembly, TheTitleLogoFadesInWhenThePeerIsShown)
{
    peer->setVisible (true);
    EXPECT_EQ (peer->titleLogo.getAlpha(), 0.0f);
    ASSERT_TRUE (coretest::pumpUntil ([&] { return peer->titleLogo.getAlpha() >= 1.0f; }, 5000));
    // About one second: 26 steps of 40 ms (each adds 10/255 of opacity).
}

TEST_F (TableAssembly, APeerClosedBeforeOrDuringTheFadeLeavesNothingBehind)
{
    // The leak check of the sanitizer build tells an effect left behind.
    peer->setVisible (true);
    pump (100);
    peer.reset();

    juce::Component otherWindow;
    auto unshown = std::make_unique<Peer> (otherWindow, &engine->getCoreView());
    unshown->createTable();
    unshown.reset();
}
