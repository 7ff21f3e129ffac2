#pragma once
// The first two menu-bar sections: the add-files button (the main component's open-files
// command) and the start/stop button with the "Scan" / "Scan & Normalize" switch. The
// processing section follows the core, so its controls show the core's state whoever changed
// it (button, keyboard command, watch folder, quit).
#include "widgets/ImageButtons.h"
#include "shell/MenuBar.h"
#include "core/CoreView.h"

class Peer;

class AddFileSection : public MenuBar::MenuSection
{
public:
    static constexpr const char* name = "AddFileSection";
    static constexpr int openFilesCommand = 1;
    static constexpr const char* tooltip = "click here to add files and folders";

    explicit AddFileSection (Peer* peer);
    ~AddFileSection() override;

    void resized() override;

    CustomizedImageButton& getAddButton() noexcept { return addButton; }

private:
    Peer* peer;
    CustomizedImageButton addButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AddFileSection)
};

//==============================================================================
class ProcessingSection : public MenuBar::MenuSection,
                          public juce::Button::Listener,
                          public CoreView::ChangeListener
{
public:
    static constexpr const char* name = "ProcessingSection";
    static constexpr int idleFrameCount = 20;
    static constexpr int runFrameCount = 50;

    explicit ProcessingSection (Peer* peer);
    /** Leaves the core's listeners before the buttons go. */
    ~ProcessingSection() override;

    void resized() override;

    /** Start/stop: flips its own state and starts or stops a user run. The switch: the mode. */
    void buttonClicked (juce::Button*) override;
    /** Any change type: everything is read again from the core. */
    void coreChanged (int changeType) override;

    AnimatedImageButton& getStartStopButton() noexcept { return startStopButton; }
    LabeledImageToogleButton& getProcessingOptionButton() noexcept { return processingOptionButton; }

private:
    Peer* peer;
    AnimatedImageButton startStopButton;
    LabeledImageToogleButton processingOptionButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessingSection)
};
