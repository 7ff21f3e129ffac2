#pragma once
// The application's one top-level window: native title bar, resizable, at least 650 x 550,
// first placed at the main display's user area inset by 50. It owns the application
// look-and-feel (the default look-and-feel while the window exists) and, when the build allows
// it and the display offers GLX, an OpenGL context it is painted through. Its content is the
// Peer. The close button (the window manager's close) asks the application to quit, exactly
// as Ctrl+Q does: not at all while a dialog or panel holds the window. The window takes file
// drops only while none does; the program's other windows (its dialogs, tooltips and menus)
// never take any, so a drag source sees a drop on them refused.
#include "style/KelvaneLookAndFeel.h"
#include "shell/XEventQueueWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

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

    /** Nothing while a dialog or panel holds the window (as Ctrl+Q does nothing then). */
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
    /** At the end of every pass of the message loop: the window's X window tells drag sources
        that it takes drops exactly while no dialog holds it; every other window of the program
        tells them that it takes none. */
    void keepDropTargetsRight();

    /** Made before the window's own X window (made again by the constructor's settings), so
        that the framework starts no refresh timer for it: the watch paints instead. */
    XEventQueueWatch xEventQueueWatch;
    juce::JUCEApplicationBase* app;
    kelvane::KelvaneLookAndFeel lookAndFeel;
    std::unique_ptr<juce::OpenGLContext> openGLContext;
    /** What each window was last told (its peer, its X window, drops taken). */
    struct DropTargetState
    {
        juce::ComponentPeer* peer;
        void* nativeWindow;
        bool takesDrops;
    };
    std::vector<DropTargetState> dropTargets;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvaneWindow)
};
