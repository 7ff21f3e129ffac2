#include "widgets/PasswordHash.h"

#include <sodium.h>

namespace kelvane::PasswordHash
{
namespace
{
bool ready()
{
    // sodium_init is safe to call more than once and from several threads.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Costs of an interactive login: about a tenth of a second and 64 MiB per hash.
constexpr auto opsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr auto memLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

// Hash of the recovery password as shipped (see the README: it is changed in the settings).
constexpr const char* builtInRecoveryHash =
    "$argon2id$v=19$m=65536,t=2,p=1$sFd9q0S1mfCxkKS5dMYw1Q$RxkBHaXoE2YKmgPC8f9EXZLBvKnN9urrORlp+m/H2Ag";

// A damaged (or planted) value with huge costs would make a check run for hours or fail to
// allocate: costs beyond these bounds are refused before the library sees them.
bool hasSaneCosts (const juce::String& hash)
{
    const auto params = hash.fromFirstOccurrenceOf ("$m=", false, false).upToFirstOccurrenceOf ("$", false, false);
    juce::StringArray parts;
    parts.addTokens (params, ",", "");

    if (parts.size() != 3 || ! parts[1].startsWith ("t=") || ! parts[2].startsWith ("p="))
        return false;

    const auto isNumber = [] (const juce::String& s) { return s.isNotEmpty() && s.length() <= 9 && s.containsOnly ("0123456789"); };
    const auto m = parts[0], t = parts[1].substring (2), p = parts[2].substring (2);

    if (! isNumber (m) || ! isNumber (t) || ! isNumber (p))
        return false;

    return m.getIntValue() <= 256 * 1024 && t.getIntValue() <= 10 && p.getIntValue() <= 4;
}
} // namespace

juce::String create (const juce::String& password)
{
    if (! ready())
        return {};

    const auto utf8 = password.toUTF8();
    char out[crypto_pwhash_STRBYTES] = {};

    if (crypto_pwhash_str (out, utf8.getAddress(), (unsigned long long) password.getNumBytesAsUTF8(), opsLimit, memLimit) != 0)
        return {};

    return juce::String::fromUTF8 (out);
}

bool isWellFormed (const juce::String& hash)
{
    if (! ready() || ! looksLikeHash (hash) || hash.getNumBytesAsUTF8() >= crypto_pwhash_STRBYTES || ! hasSaneCosts (hash))
        return false;

    // -1 only when the string cannot be read; 1 means other costs, still a valid hash.
    return crypto_pwhash_str_needs_rehash (hash.toRawUTF8(), opsLimit, memLimit) >= 0;
}

bool matches (const juce::String& hash, const juce::String& password)
{
    if (! isWellFormed (hash))
        return false;

    const auto utf8 = password.toUTF8();
    return crypto_pwhash_str_verify (hash.toRawUTF8(), utf8.getAddress(), (unsigned long long) password.getNumBytesAsUTF8()) == 0;
}

bool looksLikeHash (const juce::String& stored)
{
    return stored.startsWith ("$argon2");
}

juce::String getBuiltInRecoveryHash()
{
    return builtInRecoveryHash;
}
} // namespace kelvane::PasswordHash
