#pragma once
// The processing-profile exchange file ("*.kelvaneProfile"): one "ProcessingProfile"
// element as UTF-8 XML ("\r\n" line ends, wrap at 60, a trailing NUL), compressed as
// one zlib stream. Files come from anywhere: the reader bounds its work and refuses
// numbers that are not finite; the element itself is read as the core reads a stored
// profile (any tag, numbers clamped into the ranges the core knows), and what it gives
// must hold every value a run reads, each once: a profile that cannot run is not taken in.
#include <juce_core/juce_core.h>

#include "core/settings/ProcessingProfile.h"

#include <cstddef>
#include <memory>

namespace ProfileExchangeFile
{
constexpr const char* fileExtension = "kelvaneProfile";
constexpr const char* filePattern = "*.kelvaneProfile";
constexpr const char* rootTag = "ProcessingProfile";

/** Limits of what an import reads: the file as stored, and its expanded text. */
constexpr size_t maxCompressedBytes = 1024 * 1024;
constexpr size_t maxExpandedBytes = 1024 * 1024;

/** Why a read was refused; the page shows one message for all of them. */
enum class ReadError
{
    none,
    unreadable,       // missing, not a regular file, or a read failed
    tooLarge,         // the file exceeds maxCompressedBytes
    notZlib,          // no zlib stream at the start (gzip, raw deflate, plain XML, ...)
    damagedStream,    // bad deflate data or checksum, or a preset dictionary
    truncatedStream,  // the stream ends before its end marker
    expandedTooLarge, // more than maxExpandedBytes once expanded
    badText,          // not UTF-8, a DTD or entity declaration, unknown entities, a bad character
                      // reference, or more than the limits (GuardedXml::exchangeFile) allow
    notXml,           // no document element, or the parser reported an error
    noProfileName,    // the document element has no "profileName"
    badValueCount,    // "numValues" is not the number of children (as the core reads it), or
                      // there are more children than a profile holds
    nonFiniteNumber,  // a value, tolerance or range written as NaN or infinity
    badName,          // the resulting profile name is empty, or holds "/" or a control character
    cannotRun         // a run could not use the profile (ProfileRequirements.h): it lacks a value
                      // the scan or the normalise passes read, or holds a name twice
};

/** The file an export really writes: `chosen` with its extension replaced by
    "kelvaneProfile" (a.txt -> a.kelvaneProfile, myprofile -> myprofile.kelvaneProfile). */
juce::File getTargetFile (const juce::File& chosen);

/** True when the export would replace an existing file the user did not name: the
    target differs from `chosen` and already exists. The page asks before writing. */
bool targetNeedsConfirmation (const juce::File& chosen);

/** The complete file content for a profile: the zlib stream, nothing before or after. */
juce::MemoryBlock createFileData (const ProcessingProfile& profile);

/** A name the profile list can take: not blank, no "/", no control character. The one rule
    for every profile name the user gives (a new profile, an imported one). */
bool isAcceptableProfileName (const juce::String& name);

/** Reads file content held in memory; see readProfileFile. */
std::unique_ptr<ProcessingProfile> readProfileData (const void* data, size_t numBytes,
                                                    const juce::String& name,
                                                    ReadError* error = nullptr,
                                                    juce::String* reason = nullptr);
} // namespace ProfileExchangeFile

/** Writes `profile` to getTargetFile (chosen), replacing what is there. The content goes
    to a new file beside the target first and is renamed into place only when written
    completely, so the target is either untouched or the whole new file. Returns false
    (leaving no temporary file behind) when anything fails. */
bool writeProfileFile (const ProcessingProfile& profile, const juce::File& chosen);

/** writeProfileFile with the content made beforehand (createFileData): the interface makes it
    where the profile lives and writes it on a thread of its own. */
bool writeProfileData (const juce::MemoryBlock& data, const juce::File& chosen);

/** Reads an exchange file. The profile is named `name`, or the stored "profileName"
    when `name` is empty; it is always a custom, removable profile. Null when any check
    fails; `error` (optional) then tells which, and for ReadError::cannotRun `reason`
    (optional) says for the user what the profile lacks or repeats ("lacks the value
    "AbsoluteLoudnessThreshold""); otherwise it is left empty. */
std::unique_ptr<ProcessingProfile> readProfileFile (const juce::File& file, const juce::String& name,
                                                    ProfileExchangeFile::ReadError* error = nullptr,
                                                    juce::String* reason = nullptr);
