#pragma once
// The application's one top-level window: native title bar, resizable, at least 650 x 550,
// first placed at the main display's user area inset by 50. It owns the application
// look-and-feel (the default look-and-feel while the window exists) and, when the build allows
// it and the display offers GLX, an OpenGL context it is painted through. Its content is the
// Peer. The close button asks the application to quit, exactly as Ctrl+Q does.
#include "style/KelvaneLookAndFeel.h"
#include "shell/XEventQueueWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace juce
{
class OpenGLContext;
}

class KelvaneWindow : public juce::DocumentWindow
{
public:
    static constexpr int minimumWidth = 650;
    static constexpr int minimumHeight = 550;

    /** The application receives the close button (may be null: the button then does nothing). */
    explicit KelvaneWindow (juce::JUCEApplicationBase* app);
    /** The content (the Peer) goes first, while the look-and-feel still exists; then the
        OpenGL context is detached and the default look-and-feel reset to none. */
    ~KelvaneWindow() override;

    void closeButtonPressed() override;
    /** The window itself gets the focus when it comes back to the front (or the window that
        had it closes): while a dialog is shown over the content, the focus goes on into it. */
    void focusGained (FocusChangeType) override;

    /** "kelvane  v" and the release text. */
    static juce::String getTitleText();
    /** The user area inset by 50 on each side; a negative width or height becomes 0. */
    static juce::Rectangle<int> getInitialBounds (juce::Rectangle<int> userArea);
    /** Sets the minimum size (650 x 550, no maximum). */
    void applyMinimumSize();

    kelvane::KelvaneLookAndFeel& getKelvaneLookAndFeel() noexcept { return lookAndFeel; }
    bool isUsingOpenGL() const noexcept { return openGLContext != nullptr; }

private:
    /** Made before the window's own X window (made again by the constructor's settings), so
        that the framework starts no refresh timer for it: the watch paints instead. */
    XEventQueueWatch xEventQueueWatch;
    juce::JUCEApplicationBase* app;
    kelvane::KelvaneLookAndFeel lookAndFeel;
    std::unique_ptr<juce::OpenGLContext> openGLContext;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvaneWindow)
};
