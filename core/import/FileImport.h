#pragma once
// Helpers of the file import: the supported extensions, the reader formats in the order
// the import looks them up, the speaker mask a file without one is given, why a file is
// refused (core/jobs/ImportError.h says how), and how dropped paths become files.
#include <juce_audio_formats/juce_audio_formats.h>

#include "core/jobs/ImportError.h"

#include <functional>

namespace FileImport
{
/** The file pattern of the open dialog and the import. */
inline constexpr const char* supportedFilePattern = "*.wav,*.bwf,*.mp3,*.aiff,*.aif,*.flac,*.ogg";

/** wav, bwf, mp3, aiff, aif, flac, ogg: the pattern without "*" and ".", split at ",". */
const juce::StringArray& getSupportedExtensions();

/** The text after the last "." that follows the last "/"; empty when there is none. */
juce::String getExtensionOfPath (const juce::String& path);

/** Whether the path's extension is one of the supported ones, ignoring case. */
bool hasSupportedExtension (const juce::String& path);

/** WAV (.wav .bwf), AIFF (.aiff .aif), FLAC, Ogg Vorbis and the MP3 decoder (libmpg123), in
    this order. The MP3 decoder stands where the platform's audio-file service would be. */
void registerImportFormats (juce::AudioFormatManager& formats);

/** The mask of a file that names no speakers (a WAV file without a mask, an AIFF file): for
    up to eight channels the layout ffmpeg takes for their count (mono as front left, and
    three channels as L R C): 0x1, 0x3, 0x7, 0x107, 0x37, 0x3f, 0x70f, 0x63f; the n lowest
    bits beyond. 0 for n < 1. */
int defaultChannelMaskForCount (int numChannels);

/** Hidden here means a name starting with ".". */
bool isHiddenName (const juce::String& fileName);

/** Called by the import between the audio check and taking the core lock (tests only:
    lets a test change the disk at that moment). Empty by default. */
void setAfterCheckHookForTesting (std::function<void (const juce::File&)> hook);
void callAfterCheckHook (const juce::File& file);
} // namespace FileImport

/** Expands dropped or chosen paths: folders recursively into their non-hidden files.
    shouldStop, when given, is asked after every entry; once it answers true the search ends
    with what was found so far.
    A name met in a folder is taken only as the exact bytes the listing gave: one that is not
    exact UTF-8 (FileNames::isExactUtf8) is neither returned nor searched, and so is a given
    path that is not. Each such refusal goes to `refused` (when given) as code 2 with the
    detail "<path, bad bytes shown as \xHH>: the file name is not valid UTF-8". */
juce::Array<juce::File> collectDroppedFiles (const juce::StringArray& paths, const std::function<bool()>& shouldStop = {},
                                             juce::Array<ImportError>* refused = nullptr);
