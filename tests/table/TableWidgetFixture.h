#pragma once
// A headless core, the table's model with its cell painter, and the application
// look-and-feel as the default: what every widget test of the table starts from.
#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"
#include "table/CellPainter.h"
#include "table/model/TableModel.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/tablemodel/TableTestSupport.h"

namespace tabletest
{
struct TableWidgetFixture : EngineFixture
{
    static void SetUpTestSuite() { lookAndFeel = std::make_unique<kelvane::KelvaneLookAndFeel>(); }
    static void TearDownTestSuite() { lookAndFeel.reset(); }

    void SetUp() override
    {
        scoped = std::make_unique<kelvane::test::ScopedDefaultLookAndFeel> (*lookAndFeel);
        EngineFixture::SetUp();
        model = std::make_unique<TableModel> (engine->getCoreView());
        auto p = std::make_unique<JobCellPainter>();
        painter = p.get();
        model->setCellPainter (std::move (p));
    }

    void TearDown() override
    {
        model.reset();
        EngineFixture::TearDown();
        scoped.reset();
    }

    /** The cell content alone (on nothing), or on a background. */
    juce::Image paintCell (int row, int column, int width, int height,
                           juce::Colour background = juce::Colours::transparentBlack)
    {
        return kelvane::test::paintImage (
            width, height, [&] (juce::Graphics& g) { model->paintCell (g, row, column, width, height); }, background);
    }

    static inline std::unique_ptr<kelvane::KelvaneLookAndFeel> lookAndFeel;
    std::unique_ptr<kelvane::test::ScopedDefaultLookAndFeel> scoped;
    std::unique_ptr<TableModel> model;
    JobCellPainter* painter = nullptr;
};
} // namespace tabletest
