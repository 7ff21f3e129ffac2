/*
 * Builds two menu bar sections. One has a single button that triggers openFilesCommand through the
 * Peer's command manager. The other has the start/stop button and the scan-mode switch. The
 * processing section listens to the core for its whole life: coreChanged brings both buttons'
 * toggle states, animation, enablement and tooltips in line with the core, while clicks pass from
 * the buttons to the core. Each section adds its buttons' sizes to the preferred size that
 * MenuSection lays out.
 */
#include "shell/ProcessingSections.h"

#include "KelvaneArtwork.h"
#include "shell/Peer.h"
#include "style/ImageStrip.h"

namespace
{
/** The frames of an embedded strip as the animated button keeps them. */
std::unique_ptr<AnimatedImageButton::Frames> loadFrames (const void* data, int size, int count)
{
    // A strip that fails to load gives an empty frame set rather than null, so the button always
    // receives a Frames object.
    auto strip = quorix::loadImageStripFromMemory (data, size, count);
    auto frames = std::make_unique<AnimatedImageButton::Frames>();
    if (strip != nullptr)
        *frames = strip->frames;
    return frames;
}
} // namespace

AddFileSection::AddFileSection (Peer* p)
    : MenuSection (name)
    , peer (p)
    , addButton ("Add")
{
    addButton.setImagesFromMemory (KelvaneArtwork::addFilesButton_png, KelvaneArtwork::addFilesButton_pngSize);
    addButton.tooltipWhenOn = tooltip;
    addButton.tooltipWhenOff = tooltip;
    addAndMakeVisible (addButton);
    // Clicks invoke the command through the Peer's command manager, so how it is handled and
    // whether it is active are decided there.
    addButton.setCommandToTrigger (&peer->commandManager, openFilesCommand, true);

    const auto b = addButton.getImageBounds();
    // Adds the image size to whatever preferred size MenuSection starts with.
    preferredHeight += (float) b.getHeight();
    preferredWidth += (float) b.getWidth();
    addButton.setEnabled (true);
}

AddFileSection::~AddFileSection() = default;

void AddFileSection::resized()
{
    // Centres the button at its own current size.
    addButton.centreWithSize (addButton.getWidth(), addButton.getHeight());
}

//==============================================================================
ProcessingSection::ProcessingSection (Peer* p)
    : MenuSection (name)
    , peer (p)
    , startStopButton ({})
    , processingOptionButton ("Scan", "Scan & Normalize", "ProcessingOption")
{
    // Paired with the removal in the destructor, which dereferences peer->core, so the Peer and
    // its core must outlive the section.
    peer->core->addChangeListener (this);

    startStopButton.setImagesFromMemory (KelvaneArtwork::startStopButton_png, KelvaneArtwork::startStopButton_pngSize);
    startStopButton.setFramesWhenOff (loadFrames (KelvaneArtwork::processingIdleStrip_png,
                                                  KelvaneArtwork::processingIdleStrip_pngSize, idleFrameCount));
    startStopButton.setFramesWhenOn (loadFrames (KelvaneArtwork::processingRunStrip_png,
                                                 KelvaneArtwork::processingRunStrip_pngSize, runFrameCount));
    startStopButton.addListener (this);
    addAndMakeVisible (startStopButton);
    preferredHeight += (float) startStopButton.getImageBounds().getHeight();
    preferredWidth += (float) startStopButton.getImageBounds().getWidth();

    processingOptionButton.setImagesFromMemory (KelvaneArtwork::switch_png, KelvaneArtwork::switch_pngSize);
    processingOptionButton.setClickingTogglesState (true);
    processingOptionButton.tooltipWhenOn = "click to enable scan only";
    processingOptionButton.tooltipWhenOff = "click to enable scan & normalize";
    processingOptionButton.addListener (this);
    addAndMakeVisible (processingOptionButton); // sizes its width to the image and its texts
    // The width becomes switch + start/stop + a 6 px gap, which resized splits up again.
    preferredWidth = (float) processingOptionButton.getWidth() + preferredWidth + 6.0f;

    startStopButton.setEnabled (true);
    processingOptionButton.setEnabled (true);
    // Reads the core's state once, so the buttons start out right instead of waiting for the first
    // notification; the type argument is ignored.
    coreChanged (2);
}

ProcessingSection::~ProcessingSection()
{
    peer->core->removeChangeListener (this);
}

void ProcessingSection::resized()
{
    const int w = (int) preferredWidth, h = (int) preferredHeight;
    // For example, with a width of 150 and an image width of 60: start/stop takes 0 to 60, the gap
    // is 6 and the switch takes 66 to 150 (width 84). If the width is below the image width,
    // start/stop takes all of it and the switch gets none.
    const int a = juce::jmin (w, startStopButton.getImageBounds().getWidth());
    startStopButton.setBounds (0, 0, a, h);
    const int rest = w - a;
    const int gap = juce::jmin (rest, 6);
    processingOptionButton.setBounds (a + gap, 0, rest - gap, h);
}

void ProcessingSection::buttonClicked (juce::Button* b)
{
    auto& core = *peer->core;
    if (b == &startStopButton)
    {
        // The button does not toggle by itself: this does, and the core's notifications
        // set it right again.
        startStopButton.setToggleState (! startStopButton.getToggleState(), juce::dontSendNotification);
        // Starts or stops according to the new toggle state.
        if (startStopButton.getToggleState())
            core.startProcessing (true);
        else
            core.stopProcessing (true);
    }
    else if (b == &processingOptionButton)
    {
        // The toggle state after the click decides the mode: on means scan and normalize.
        core.setProcessingWithNormalizing (processingOptionButton.getToggleState());
    }
}

void ProcessingSection::coreChanged (int)
{
    auto& core = *peer->core;
    // Start/stop is enabled only while the core has jobs.
    startStopButton.setEnabled (core.getNumJobs() > 0);

    const bool userRun = (core.getRunFlags() & CoreView::userRunActive) != 0;
    if (userRun)
    {
        startStopButton.setToggleState (true, juce::dontSendNotification);
        // The animation is not restarted when it is already running, so repeated notifications do
        // not reset it.
        if (! startStopButton.isAnimatingNow())
            startStopButton.startAnimation();
    }
    else
    {
        startStopButton.setToggleState (false, juce::dontSendNotification);
        startStopButton.stopAnimation();
    }

    const bool normalising = core.isProcessingWithNormalizing();
    processingOptionButton.setToggleState (normalising, juce::dontSendNotification);
    // The mode switch is locked during a user run.
    processingOptionButton.setEnabled (! userRun);

    startStopButton.tooltipWhenOn = "click here to stop processing";
    startStopButton.tooltipWhenOff = normalising ? "click here to start scan & normalize" : "click here to start scan";
}
