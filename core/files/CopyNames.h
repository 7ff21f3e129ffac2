#pragma once
// The name-clash rule of every file we place: " (n)" before the extension, the smallest free
// n, and the length a file name may have.
#include <juce_core/juce_core.h>

#include <functional>

/** " (n)" inserted before the extension of the path's file name; the path itself for n < 1. */
juce::String withCopyNumber (const juce::String& path, int n);

/** The longest file name, in bytes, that the file systems we write to accept (NAME_MAX).
    A longer name cannot be created; asking whether it exists only answers "no". */
constexpr int maxFileNameBytes = 255;

/** Whether the file name of the path (what follows its last "/") fits maxFileNameBytes. */
bool fileNameFits (const juce::String& path);

/** The longest start of the name that takes at most maxBytes bytes, cut between two
    characters (a multi-byte character is never split). */
juce::String leadingBytesOfName (const juce::String& name, int maxBytes);

/** Why no file can be written under the path whose name is too long; `what` names the file
    ("The output file"). */
juce::String fileNameTooLongMessage (const juce::String& what, const juce::String& path);

/** The highest copy number a name clash may take. */
constexpr int maxCopyNumber = 100000;

/** firstFreeCopyNumber's answer when the names grew too long before a free one was found. */
constexpr int copyNumberNameTooLong = -2;

/** The smallest copy number n (0: the path itself) whose withCopyNumber variant isFree
    accepts; -1 when none up to maxCopyNumber is. The name-clash rule of every file we place.
    A variant that does not fit (its file name, or what `fits` says when given: the names
    derived from it) ends the search with copyNumberNameTooLong: the names only get longer,
    and one that is too long would only look free, since it cannot exist. */
int firstFreeCopyNumber (const juce::String& base, const std::function<bool (const juce::String&)>& isFree,
                         const std::function<bool (const juce::String&)>& fits = {});
/** The same, asking from `from` on. */
int firstFreeCopyNumber (const juce::String& base, int from, const std::function<bool (const juce::String&)>& isFree,
                         const std::function<bool (const juce::String&)>& fits = {});
