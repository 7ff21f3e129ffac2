#pragma once
// Opening an input file with the framework's readers and describing its stream. Any thread;
// it asks the disk, so never under the job list's lock.
#include <juce_audio_formats/juce_audio_formats.h>

#include "core/import/FileImport.h"
#include "core/files/FileModTime.h"
#include "chain/StreamInfo.h"

#include <memory>

/** The result of checking an input audio file: the error (code 0 and no file when
    readable), the open reader, the stream description and which file the reader reads
    (its descriptor's device, inode, size and change time at the open). */
struct AudioFileCheckResult
{
    ImportError error;
    std::unique_ptr<juce::AudioFormatReader> reader;
    StreamInfo streamInfo;
    FileModTime::Info opened;
};

/** Opens the file with the framework's readers and describes its stream. Any thread. */
AudioFileCheckResult checkInputAudioFile (const juce::File& file);

/** When the file cannot be opened because the process or the system has no file descriptor
    left: why, in words; otherwise (it opens, or fails for another reason) empty. */
juce::String describeDescriptorShortage (const juce::File& file);
