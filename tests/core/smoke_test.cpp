/*
 * Builds a JUCE string from the version macro and compares it with the expected text.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include "KelvaneVersion.h"
TEST(Smoke, JuceLinks) { EXPECT_EQ (juce::String (KELVANE_VERSION_STRING), "1.0.0"); }
