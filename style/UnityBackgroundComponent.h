#pragma once
// The decorated background of an information panel: a ready-made title and a small footer
// (year of compilation, maker). It paints nothing itself; the kit look-and-feel draws it.
#include <juce_gui_basics/juce_gui_basics.h>

namespace quorix
{
class UnityBackgroundComponent : public juce::Component
{
public:
    /** What a look-and-feel offers to draw this background (the kit look-and-feel does). */
    struct qrxLookAndFeelMethods
    {
        virtual void drawUnityBackground (juce::Graphics&, UnityBackgroundComponent&, bool drawVersionText) = 0;

    protected:
        ~qrxLookAndFeelMethods() = default; // never deleted through this interface
    };

    /** Keeps a copy of the title; lays out the footer with the fonts of the current
        look-and-feel when it is the kit's (default fonts otherwise). */
    explicit UnityBackgroundComponent (const juce::TextLayout& title);
    ~UnityBackgroundComponent() override;

    const juce::TextLayout& getTitleLayout() const noexcept { return titleLayout; }
    const juce::TextLayout& getFooterLayout() const noexcept { return footerLayout; }

private:
    juce::TextLayout titleLayout;
    juce::TextLayout footerLayout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnityBackgroundComponent)
};
} // namespace quorix
