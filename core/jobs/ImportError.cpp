/*
 * Turns an import refusal code into the fixed message the user sees; the detail text is not part
 * of it.
 */
#include "core/jobs/ImportError.h"

juce::String ImportError::getErrorMessage() const
{
    switch (errorCode)
    {
        // Code 0 means the file was imported, so it has no message, and codes outside 0 to 9 also
        // give an empty one.
        case 0: return {};
        case 1: return "error(s) ocure on file import";
        case 2: return "unsupported file type";
        case 3: return "unsupported audio format";
        case 4: return "unsupported sample rate";
        case 5: return "unsupported bit depth";
        case 6: return "unsupported number of channels";
        case 7: return "file does not exist";
        case 8: return "unknown error";
        case 9: return "file exist already";
        default: return {};
    }
}
