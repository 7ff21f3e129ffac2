#pragma once
// Password hashes of the administrator lock: salted Argon2id strings in the standard
// "$argon2id$v=19$m=...,t=...,p=...$salt$hash" form, so a stored value never tells the
// password. Hashing and checking take a noticeable fraction of a second by design: call them
// off the message thread where that matters.
#include <juce_core/juce_core.h>

namespace kelvane::PasswordHash
{
/** A new salted hash of the password (its UTF-8 bytes, compared exactly); empty only when the
    hashing library could not work (out of memory). */
juce::String create (const juce::String& password);

/** True only when hash is a well-formed hash of exactly this password. A damaged or empty
    hash never matches. */
bool matches (const juce::String& hash, const juce::String& password);

/** Whether a stored value is in hash form (it may still be damaged); anything else is an
    older clear-text password. */
bool looksLikeHash (const juce::String& stored);

/** Whether a hash string can be read (prefix, parameters, salt and hash all well-formed). */
bool isWellFormed (const juce::String& hash);

/** The hash the recovery password starts from at the first start (the binary holds no clear
    text of it). */
juce::String getBuiltInRecoveryHash();
} // namespace kelvane::PasswordHash
