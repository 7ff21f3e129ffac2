#pragma once
// The application's look-and-feel: the default of every component while the main window
// exists. Standard widgets are drawn from embedded three-slice skins (stored at twice their
// size) and the Roboto faces; the extra operations below serve the application's dialogs,
// job table, custom combo box, preferences and menu bar, which reach them by casting their
// look-and-feel to this class. The overrides hand the drawing of menus (MenuDrawing.h),
// panels, dialogs and tooltips (PanelDrawing.h), the table (TableDrawing.h) and the file
// browser (FileBrowserDrawing.h) to their own functions.
#include "style/ImageStrip.h"
#include "style/QrxLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvane
{
class KelvaneLookAndFeel : public quorix::qrxLookAndFeel
{
public:
    KelvaneLookAndFeel();
    ~KelvaneLookAndFeel() override;

    //==============================================================================
    // Framework operations
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    int getTextButtonWidthToFitText (juce::TextButton&, int buttonHeight) override;

    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& button1,
                                          const juce::String& button2, const juce::String& button3,
                                          juce::MessageBoxIconType iconType, int numButtons,
                                          juce::Component* associatedComponent) override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;
    int getAlertBoxWindowFlags() override;
    juce::Font getAlertWindowMessageFont() override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& textToShow) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    juce::AttributedString createFileChooserHeaderText (const juce::String& title, const juce::String& instructions) override;
    void drawFileBrowserRow (juce::Graphics&, int width, int height, const juce::File&, const juce::String& filename,
                             juce::Image* optionalIcon, const juce::String& fileSizeDescription,
                             const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected, int itemIndex,
                             juce::DirectoryContentsDisplayComponent&) override;
    juce::Button* createFileBrowserGoUpButton() override;
    void layoutFileBrowserComponent (juce::FileBrowserComponent&, juce::DirectoryContentsDisplayComponent*,
                                     juce::FilePreviewComponent*, juce::ComboBox* currentPathBox,
                                     juce::TextEditor* filenameBox, juce::Button* goUpButton) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& sectionName) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;

    // Kit operations
    juce::Rectangle<int> getComboBoxPreferredBounds() override;
    void drawComboBoxMenuBackground (juce::Graphics&, int width, int height, juce::Component& owner) override;

    //==============================================================================
    // The application's own operations

    /** Height at which text buttons are drawn (half a button-skin frame): 17. */
    virtual int getDialogButtonHeight (juce::Button&);

    virtual void drawTableHeaderImage (juce::Graphics&, juce::Rectangle<int> area);
    virtual void drawTableFooterBackground (juce::Graphics&, juce::Rectangle<int> area);
    /** The table's side borders and its scroll-bar track, below the header. */
    virtual void drawTableFrame (juce::Graphics&, int width, int height);
    /** Odd rows darker unless selected (an index of -1 counts as odd). */
    virtual void drawTableRowBackground (juce::Graphics&, int width, int height, int rowIndex, bool isSelected);

    virtual juce::Path getPanelPath (juce::Rectangle<float> area);
    virtual void drawPanelOutline (juce::Graphics&, juce::Rectangle<int> area);
    virtual void drawPanelBackground (juce::Graphics&, juce::Rectangle<int> area);
    /** Varies the brightness and saturation of the opaque top of each column a little. */
    virtual void addImageNoise (juce::Image&);

    virtual void drawDialogBackground (juce::Graphics&, juce::Component& dialog);
    /** Icon of the dialog kind and the title beside it; the shorter of the two is centred
        against the taller. Returns the rectangle given to the title. */
    virtual juce::Rectangle<float> drawDialogTitle (juce::Graphics&, int kind, const juce::AttributedString& title,
                                                    int dialogWidth, int dialogHeight);
    /** 0 information, 1 warning, 2 error, 4 key; any other kind none. */
    virtual juce::Image getDialogIcon (int kind) const;
    virtual juce::Rectangle<int> getDialogIconArea (int kind) const;
    virtual juce::Rectangle<int> getDialogTitleArea (int kind, int dialogWidth, int dialogHeight) const;
    virtual juce::Font getDialogTitleFont();
    virtual juce::Font getDialogMessageFont();

    /** The text-field skin; a 0x33FFFFFF veil over its opaque pixels while the mouse is over. */
    virtual void drawTextFieldBackground (juce::Graphics&, int width, int height, bool isMouseOver);

    /** Draws a left cap, a stretched middle and a right cap into area at the given scale. A
        transparent tint draws the plain skin, a translucent one adds a veil over the opaque
        pixels, an opaque one draws only the tinted silhouette. */
    virtual void drawThreePartImage (juce::Graphics&, const juce::Image& left, const juce::Image& middle,
                                     const juce::Image& right, float scale, juce::Rectangle<float> area, juce::Colour tint);

    //==============================================================================
    // The same operations for an application dialog (any type with getKind(), getTitle()
    // returning a juce::AttributedString, getWidth() and getHeight()).
    template <typename DialogType>
    juce::Rectangle<float> drawDialogTitle (juce::Graphics& g, DialogType& dialog)
    {
        return drawDialogTitle (g, dialog.getKind(), dialog.getTitle(), dialog.getWidth(), dialog.getHeight());
    }
    template <typename DialogType>
    juce::Image getDialogIcon (const DialogType& dialog) const
    {
        return getDialogIcon (dialog.getKind());
    }
    template <typename DialogType>
    juce::Rectangle<int> getDialogIconArea (const DialogType& dialog) const
    {
        return getDialogIconArea (dialog.getKind());
    }
    template <typename DialogType>
    juce::Rectangle<int> getDialogTitleArea (const DialogType& dialog) const
    {
        return getDialogTitleArea (dialog.getKind(), dialog.getWidth(), dialog.getHeight());
    }

    //==============================================================================
    const juce::Array<juce::Image>& getComboBoxImages() const noexcept { return comboBoxImages; }
    const juce::Array<juce::Image>& getComboMenuBodyImages() const noexcept { return comboMenuBodyImages; }
    const juce::Array<juce::Image>& getComboMenuEdgeImages() const noexcept { return comboMenuEdgeImages; }
    const juce::Array<juce::Image>& getTableHeaderImages() const noexcept { return tableHeaderImages; }
    const juce::Array<juce::Image>& getTableFooterImages() const noexcept { return tableFooterImages; }
    const juce::OwnedArray<quorix::ImageStrip>& getButtonImageStrips() const noexcept { return buttonImageStrips; }
    const juce::OwnedArray<quorix::ImageStrip>& getTextFieldImageStrips() const noexcept { return textFieldImageStrips; }
    const juce::Image& getKeyIcon() const noexcept { return keyIcon; }

private:
    juce::Image stripFrame (const juce::OwnedArray<quorix::ImageStrip>& strips, int slice, int frame) const;
    juce::Typeface::Ptr faceOrPlatform (const juce::Typeface::Ptr&, const juce::Font&) const;

    juce::Array<juce::Image> comboBoxImages, comboMenuBodyImages, comboMenuEdgeImages, tableHeaderImages, tableFooterImages;
    juce::Image infoIcon, warningIcon, errorIcon, keyIcon;
    juce::OwnedArray<quorix::ImageStrip> buttonImageStrips, textFieldImageStrips;
    juce::Typeface::Ptr robotoThin, robotoLight, robotoMedium, robotoBold;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvaneLookAndFeel)
};
} // namespace kelvane
