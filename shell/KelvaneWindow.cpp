/*
 * Builds the one top-level window and keeps its drop-target state right. The constructor attaches
 * an OpenGL context only when the display renders OpenGL in hardware, makes the window's
 * look-and-feel the default, and places the window from the primary display. The destructor undoes
 * these steps in reverse. After each pass of the message loop, the event-queue watch calls
 * keepDropTargetsRight. That method compares each framework peer with what it was last told, and
 * calls XDisplay::setDropTarget only for a new peer or a changed answer.
 */
#include "shell/KelvaneWindow.h"

#include "KelvaneVersion.h"
#include "style/StyleConstants.h"
#include "shell/OpenGLSupport.h"
#include "shell/Peer.h"
#include "shell/XDisplay.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>

KelvaneWindow::KelvaneWindow (juce::JUCEApplicationBase* application)
    : juce::DocumentWindow ({}, kelvane::style::windowBackgroundColour, juce::DocumentWindow::allButtons, true)
    , app (application)
{
#if KELVANE_USE_OPENGL
    // Painting through OpenGL is an option of the build and needs GLX rendered in hardware
    // (see OpenGLSupport.h); nothing depends on it.
    if (kelvane::displayRendersOpenGLInHardware())
    {
        openGLContext = std::make_unique<juce::OpenGLContext>();
        openGLContext->attachTo (*this);
    }
#endif
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    setUsingNativeTitleBar (true);
    setDropShadowEnabled (true);
    setResizable (true, false);
    setName (getTitleText());
    // With no primary display the area stays empty, so getInitialBounds gives 50, 50, 0 x 0.
    juce::Rectangle<int> userArea;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea;
    setBounds (getInitialBounds (userArea));
    // The callback captures this, so the destructor clears it before anything else goes.
    xEventQueueWatch.setPassEndFunction ([this] { keepDropTargetsRight(); });
}

KelvaneWindow::~KelvaneWindow()
{
    // Cleared first, so a pass that ends while the window is being torn down no longer reaches
    // keepDropTargetsRight.
    xEventQueueWatch.setPassEndFunction ({});
    clearContentComponent();
    if (openGLContext != nullptr)
        openGLContext->detach();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    openGLContext.reset();
}

void KelvaneWindow::closeButtonPressed()
{
    if (auto* peer = dynamic_cast<Peer*> (getContentComponent()); peer != nullptr && peer->dialogHoldsTheWindow())
        return;
    if (app != nullptr)
        app->systemRequestedQuit();
}

void KelvaneWindow::keepDropTargetsRight()
{
    auto* content = dynamic_cast<Peer*> (getContentComponent());
    const bool open = content != nullptr && ! content->dialogHoldsTheWindow();

    std::vector<DropTargetState> now;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
    {
        auto* p = juce::ComponentPeer::getPeer (i);
        if (p == nullptr)
            continue;
        // A peer takes drops only if it is this window's own peer and no dialog holds the window;
        // each other peer is told it takes none.
        const DropTargetState state { p, p->getNativeHandle(), open && p == getPeer() };
        // A match needs both the peer and its X window, so a peer whose X window was made again
        // counts as new and is told again.
        const auto before = std::find_if (dropTargets.begin(), dropTargets.end(), [&] (const DropTargetState& s) {
            return s.peer == state.peer && s.nativeWindow == state.nativeWindow;
        });
        // A new window takes drops as the framework made it: it is told once.
        if (before == dropTargets.end() || before->takesDrops != state.takesDrops)
            XDisplay::setDropTarget (state.nativeWindow, state.takesDrops);
        now.push_back (state);
    }
    // Peers that no longer exist drop out of the list here.
    dropTargets = std::move (now);
}

void KelvaneWindow::focusGained (FocusChangeType)
{
    if (auto* peer = dynamic_cast<Peer*> (getContentComponent()))
        peer->focusOverlay();
}

juce::String KelvaneWindow::getTitleText()
{
    return juce::String (KELVANE_PRODUCT_NAME) + "  v" + kelvaneReleaseText();
}

juce::Rectangle<int> KelvaneWindow::getInitialBounds (juce::Rectangle<int> userArea)
{
    // Example: a user area of 0, 0, 1920 x 1080 gives 50, 50, 1820 x 980.
    return { userArea.getX() + 50, userArea.getY() + 50, juce::jmax (0, userArea.getWidth() - 100),
             juce::jmax (0, userArea.getHeight() - 100) };
}

void KelvaneWindow::applyMinimumSize()
{
    constexpr int noMaximum = 0x3fffffff;
    setResizeLimits (minimumWidth, minimumHeight, noMaximum, noMaximum);
}
