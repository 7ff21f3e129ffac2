#pragma once
// JUCE's Linux loop keeps the callbacks of a round's ready sources (the window system, the
// message queue, the core's slices of long work) in one array that every round clears and
// fills again. A modal loop run from one of those callbacks (a file chooser, a dialog, a
// menu) runs rounds of its own inside that round; were the array to grow there, the outer
// round would go on over freed memory once the modal loop ends.

namespace quorix::LoopRounds
{
/** Grows that array once, with a round of far more ready sources than are ever ready at once,
    so that no later round needs more. Message thread, once the loop is there and before any
    window or work (a round runs here: whatever is posted already is delivered). */
void reserve();
} // namespace quorix::LoopRounds
