/*
 * Lists each embedded image resource by name with the pixel size, frame count and layout kind the
 * tests expect, and gives a helper that fetches a resource's bytes by name. The artwork tests
 * decode each listed resource and compare it with its row. The artwork sheet walks the same list
 * to draw every frame. The artwork tests also compare the number of rows with the artwork's
 * resource count, so an image added to or removed from the artwork must be entered here as well.
 */
#pragma once
// Every embedded interface image with its stored pixel size and frame layout: what the
// artwork tests check and what the artwork sheet shows.
#include "KelvaneArtwork.h"

#include <juce_core/juce_core.h>

namespace kelvane::test
{
/** single picture, button (released above pressed), strip of frames, stretched middle slice */
enum class ImageKind
{
    single,
    twoState,
    strip,
    // middleSlice is the one kind exempt from the check that neighbouring frames differ, and the
    // only kind whose pixel columns must all be identical, since it is stretched sideways when
    // drawn.
    middleSlice
};

// One catalogue row: width and height describe the whole stored image, and frames is how many
// equal-height frames it is cut into from the top, so each frame is height / frames tall, for
// example 102 / 3 = 34 for the button slices.
struct Expected
{
    const char* resource;
    int width, height, frames;
    ImageKind kind;
};

/** Pixel sizes as stored (twice the drawn size), frames stacked from the top. */
inline const Expected expectedImages[] = {
    { "iconInformation_png", 48, 48, 1, ImageKind::single },
    { "iconWarning_png", 56, 48, 1, ImageKind::single },
    { "iconError_png", 48, 48, 1, ImageKind::single },
    { "iconKey_png", 220, 96, 1, ImageKind::single },
    { "buttonLeft_png", 16, 102, 3, ImageKind::strip },
    { "buttonMiddle_png", 16, 102, 3, ImageKind::middleSlice },
    { "buttonRight_png", 16, 102, 3, ImageKind::strip },
    { "textFieldLeft_png", 16, 96, 3, ImageKind::strip },
    { "textFieldMiddle_png", 16, 96, 3, ImageKind::middleSlice },
    { "textFieldRight_png", 16, 96, 3, ImageKind::strip },
    { "comboBoxLeft_png", 36, 126, 3, ImageKind::strip },
    { "comboBoxMiddle_png", 36, 126, 3, ImageKind::middleSlice },
    { "comboBoxRight_png", 36, 126, 3, ImageKind::strip },
    { "comboMenuBodyLeft_png", 4, 4, 1, ImageKind::single },
    { "comboMenuBodyMiddle_png", 4, 4, 1, ImageKind::middleSlice },
    { "comboMenuBodyRight_png", 4, 4, 1, ImageKind::single },
    { "comboMenuEdgeLeft_png", 12, 12, 1, ImageKind::single },
    { "comboMenuEdgeMiddle_png", 2, 12, 1, ImageKind::middleSlice },
    { "comboMenuEdgeRight_png", 12, 12, 1, ImageKind::single },
    { "tableHeaderLeft_png", 16, 72, 1, ImageKind::single },
    { "tableHeaderMiddle_png", 2, 72, 1, ImageKind::middleSlice },
    { "tableHeaderRight_png", 16, 72, 1, ImageKind::single },
    { "tableFooterLeft_png", 32, 46, 1, ImageKind::single },
    { "tableFooterMiddle_png", 32, 46, 1, ImageKind::middleSlice },
    { "tableFooterRight_png", 32, 46, 1, ImageKind::single },
    { "formatPill_png", 60, 48, 2, ImageKind::strip },
    { "channelBanner_png", 48, 96, 3, ImageKind::strip },
    { "channelLabelPill_png", 28, 40, 2, ImageKind::strip },
    { "idleRing_png", 48, 48, 1, ImageKind::single },
    { "pieGreen_png", 48, 1344, 28, ImageKind::strip },
    { "pieYellow_png", 48, 1344, 28, ImageKind::strip },
    { "pieRed_png", 48, 1344, 28, ImageKind::strip },
    { "reportGrey_png", 24, 64, 2, ImageKind::strip },
    { "reportGreen_png", 24, 64, 2, ImageKind::strip },
    { "reportYellow_png", 24, 64, 2, ImageKind::strip },
    { "reportRed_png", 24, 64, 2, ImageKind::strip },
    { "warningTriangle_png", 48, 132, 3, ImageKind::strip },
    { "rowDetailsButton_png", 32, 64, 2, ImageKind::twoState },
    { "removeRowsButton_png", 56, 128, 2, ImageKind::twoState },
    { "summaryReportButton_png", 56, 128, 2, ImageKind::twoState },
    { "addFilesButton_png", 64, 128, 2, ImageKind::twoState },
    { "startStopButton_png", 64, 128, 2, ImageKind::twoState },
    { "processingIdleStrip_png", 64, 1280, 20, ImageKind::strip },
    { "processingRunStrip_png", 64, 3200, 50, ImageKind::strip },
    { "switch_png", 18, 88, 2, ImageKind::twoState },
    { "columnButton_png", 52, 84, 2, ImageKind::twoState },
    { "settingsButton_png", 64, 128, 2, ImageKind::twoState },
    { "infoButton_png", 64, 128, 2, ImageKind::twoState },
    { "checkBox_png", 22, 44, 2, ImageKind::twoState },
    { "titleLogo_png", 347, 214, 2, ImageKind::twoState },
};

// Looks the name up among the embedded resources and copies its bytes into a block; an unknown
// name yields an empty block rather than a null pointer, so callers check getSize() instead.
inline juce::MemoryBlock resource (const char* name)
{
    int size = 0;
    const char* data = KelvaneArtwork::getNamedResource (name, size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}
} // namespace kelvane::test
