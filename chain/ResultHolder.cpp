/*
 * Holds measurement results and moves them to and from XML: four float values, a true-peak maximum
 * per channel and a list of overshoots per channel. Each overshoot list keeps at most
 * maxStoredOverShots entries, while a parallel count records how many were seen; the difference is
 * written as a numOverShots attribute. writeToXml builds an XmlElement tree, and appendXmlText
 * writes the same layout straight into a string. readFromXml reads that layout back and clamps
 * damaged numbers. resize must run before addOverShot, because overshoots reach only channels that
 * have a list; a free function also maps a speaker mask to channel indices.
 */
#include "chain/ResultHolder.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
const juce::Identifier numChannelsAttribute ("numChannels");
const juce::Identifier ilAttribute ("il");
const juce::Identifier mslAttribute ("msl");
const juce::Identifier mmlAttribute ("mml");
const juce::Identifier lrAttribute ("lr");
const juce::Identifier valAttribute ("val");
const juce::Identifier posAttribute ("pos");
// Kept as C strings because appendXmlText appends them directly to text, while the element API
// takes them as names.
const char* const maxTruePeakElement = "maxTruePeakPerChannel";
const char* const overShotsElement = "overShotsPerChannel";
// On a channel element only when not every overshoot was kept: the exact count.
const juce::Identifier numOverShotsAttribute ("numOverShots");

juce::String channelElementName (int index)
{
    return "Ch" + juce::String (index);
}

// Narrowing an out-of-range double to float is undefined; damaged XML must not get there.
float toFloat (double d) noexcept
{
    // Values beyond float range saturate and infinities keep their sign; e.g. 1e300 becomes the
    // largest float and -1e300 the lowest.
    constexpr auto maxFloat = (double) std::numeric_limits<float>::max();

    if (d > maxFloat)
        return std::isinf (d) ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();

    if (d < -maxFloat)
        return std::isinf (d) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::lowest();

    return (float) d;
}

// Fixed-point with 12 decimals, independent of the process locale.
void appendFixed12 (std::string& out, double value)
{
    char buffer[400]; // enough for any finite double in fixed notation
    const auto r = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 12);

    // If to_chars reports an error, the record still gets a parseable zero, so the val:pos; layout
    // stays intact.
    if (r.ec == std::errc())
        out.append (buffer, r.ptr);
    else
        out += "0.000000000000";
}

// C integer rule: leading whitespace, optional sign, digits; stops at the first other character.
int parseCInteger (const juce::String& text)
{
    // strtoll saturates at the long long limits and jlimit then clamps to int; e.g. "99999999999"
    // gives the int maximum and "abc" gives 0.
    const auto value = std::strtoll (text.toRawUTF8(), nullptr, 10);
    return (int) juce::jlimit ((long long) std::numeric_limits<int>::min(),
                               (long long) std::numeric_limits<int>::max(), value);
}

ResultHolder::Overshoot parseOvershootToken (const juce::String& token)
{
    ResultHolder::Overshoot o;
    const auto colon = token.indexOfChar (':');

    // A token without a colon is read as a bare position and val keeps its default; e.g. "12.5"
    // gives pos 12.5.
    if (colon < 0)
    {
        o.pos = token.getDoubleValue();
    }
    else
    {
        // e.g. "0.5:48000" gives val 0.5 and pos 48000.
        o.val = toFloat (token.substring (0, colon).getDoubleValue());
        o.pos = token.substring (colon + 1).getDoubleValue();
    }

    return o;
}
} // namespace

void ResultHolder::Overshoot::toXml (juce::XmlElement& element) const
{
    element.setAttribute (valAttribute, (double) val);
    element.setAttribute (posAttribute, pos);
}

ResultHolder::ResultHolder() = default;

ResultHolder::~ResultHolder() = default;

void ResultHolder::clear()
{
    numChannels = -1;
    // numChannels -1 tells a cleared holder apart from one sized for zero channels by resize.
    il = msl = mml = lr = clearedLoudness;
    maxTruePeakPerChannel.clear();
    overShotsPerChannel.clear (true); // deletes from the last list to the first
    overShotCountPerChannel.clear();
}

void ResultHolder::addOverShot (int channel, const Overshoot& overshoot)
{
    // OwnedArray's operator[] returns null for an out-of-range index, so an overshoot for a
    // channel without a list is dropped.
    auto* list = overShotsPerChannel[channel];
    if (list == nullptr)
        return;

    // The count array grows only on demand, so it may be shorter than the lists; Array's
    // operator[] gives 0 for entries it lacks.
    while (overShotCountPerChannel.size() <= channel)
        overShotCountPerChannel.add (0);
    auto& count = overShotCountPerChannel.getReference (channel);
    // The count never falls below the stored entries; e.g. a count of 0 beside 3 kept entries
    // becomes 4.
    count = juce::jmax (count, (juce::int64) list->size()) + 1;

    // Past the cap only the count grows; with a cap of N, the (N+1)th overshoot is counted but not
    // stored.
    if (list->size() < maxStoredOverShots)
        list->add (new Overshoot (overshoot));
}

juce::int64 ResultHolder::getNumOverShots (int channel) const
{
    const auto* list = overShotsPerChannel[channel];
    const auto kept = list != nullptr ? (juce::int64) list->size() : 0;
    // This is the larger of the kept entries and the recorded count, so a channel without a list
    // or a count gives 0.
    return juce::jmax (kept, overShotCountPerChannel[channel]);
}

juce::int64 ResultHolder::getNumOverShotsNotKept() const
{
    juce::int64 notKept = 0;
    // Sums counted minus stored overshoots over every channel that has a list.
    for (int c = 0; c < overShotsPerChannel.size(); ++c)
        notKept += getNumOverShots (c) - overShotsPerChannel.getUnchecked (c)->size();
    return notKept;
}

void ResultHolder::resize (int newNumChannels)
{
    // clear() empties the lists first, so the loop builds exactly newNumChannels fresh ones; a
    // negative count builds none but is still stored.
    clear();
    numChannels = newNumChannels;

    while (overShotsPerChannel.size() < newNumChannels)
    {
        auto* list = overShotsPerChannel.add (new juce::OwnedArray<Overshoot>());
        // Reserves room for 100 entries per channel, so the first overshoots do not reallocate.
        list->ensureStorageAllocated (100);
    }
}

void ResultHolder::writeToXml (juce::XmlElement& element) const
{
    element.setAttribute (numChannelsAttribute, numChannels);
    element.setAttribute (ilAttribute, (double) il);
    element.setAttribute (mslAttribute, (double) msl);
    element.setAttribute (mmlAttribute, (double) mml);
    element.setAttribute (lrAttribute, (double) lr);

    // Both child elements are always created, even when empty, so a reader always finds them.
    auto* maxima = element.createNewChildElement (maxTruePeakElement);

    for (int i = 0; i < maxTruePeakPerChannel.size(); ++i)
        maxTruePeakPerChannel.getReference (i).toXml (*maxima->createNewChildElement (channelElementName (i)));

    auto* overshoots = element.createNewChildElement (overShotsElement);

    for (int i = 0; i < overShotsPerChannel.size(); ++i)
    {
        auto* channel = overshoots->createNewChildElement (channelElementName (i));
        const auto& list = *overShotsPerChannel.getUnchecked (i);

        // The attribute appears only when some overshoots were dropped, which lets readFromXml
        // restore the true count.
        if (getNumOverShots (i) > list.size())
            channel->setAttribute (numOverShotsAttribute, juce::String (getNumOverShots (i)));

        if (list.isEmpty())
            continue;

        std::string text;
        text.reserve ((size_t) list.size() * 30u); // length of an all-zero record

        for (const auto* o : list)
        {
            // Each record is val:pos; with 12 fixed decimals, e.g.
            // 1.000000000000:480.000000000000;
            appendFixed12 (text, (double) o->val);
            text += ':';
            appendFixed12 (text, o->pos);
            text += ';';
        }

        channel->addTextElement (juce::String::fromUTF8 (text.data(), (int) text.size()));
    }
}

void appendXmlDoubleText (std::string& out, double value)
{
    // The framework writes an integral value below a million with one decimal; zero and
    // negative zero take its exponent rule, as do the others, whose text is remembered.
    if (value != 0.0 && std::abs (value) < 1.0e6 && (double) (int) value == value)
    {
        // e.g. 48000.0 is written as "48000.0" and -3.0 as "-3.0", without going through
        // juce::var.
        out += std::to_string ((int) value);
        out += ".0";
        return;
    }

    struct Remembered
    {
        juce::uint64 bits = 0;
        bool used = false;
        std::string text;
    };
    // This is a per-thread cache of 512 slots keyed on the exact bit pattern. Each slot holds one
    // value, and a collision simply replaces the text.
    thread_local std::vector<Remembered> remembered (512);
    juce::uint64 bits;
    std::memcpy (&bits, &value, sizeof (bits));
    // The shifts fold the upper bits of the pattern into the low ones before the modulo picks a
    // slot.
    auto& slot = remembered[(size_t) ((bits ^ (bits >> 29) ^ (bits >> 47)) % remembered.size())];
    if (! slot.used || slot.bits != bits)
    {
        slot.used = true;
        slot.bits = bits;
        slot.text = juce::var (value).toString().toStdString();
    }
    out += slot.text;
}

void ResultHolder::appendXmlText (std::string& out, const char* elementName) const
{
    // Only numbers are written here: every character of them is written as it is.
    auto number = [&out] (const char* name, const juce::String& value) {
        out += ' ';
        out += name;
        out += "=\"";
        out += value.toRawUTF8();
        out += '"';
    };
    auto real = [&out] (const char* name, double value) {
        out += ' ';
        out += name;
        out += "=\"";
        appendXmlDoubleText (out, value);
        out += '"';
    };
    // Opens a "<ChN" tag without closing it, so the caller can append attributes and then "/>" or
    // ">".
    auto channel = [&out] (int index) {
        out += "<Ch";
        out += std::to_string (index);
    };

    out += '<';
    out += elementName;
    number ("numChannels", juce::String (numChannels));
    real ("il", (double) il);
    real ("msl", (double) msl);
    real ("mml", (double) mml);
    real ("lr", (double) lr);
    // Closes the root's start tag. Both child elements follow unconditionally, self-closed when
    // empty, matching writeToXml.
    out += "><";
    out += maxTruePeakElement;
    if (maxTruePeakPerChannel.isEmpty())
    {
        out += "/>";
    }
    else
    {
        out += '>';
        for (int i = 0; i < maxTruePeakPerChannel.size(); ++i)
        {
            const auto& o = maxTruePeakPerChannel.getReference (i);
            channel (i);
            real ("val", (double) o.val);
            real ("pos", o.pos);
            out += "/>";
        }
        out += "</";
        out += maxTruePeakElement;
        out += '>';
    }

    out += '<';
    out += overShotsElement;
    if (overShotsPerChannel.isEmpty())
    {
        out += "/>";
    }
    else
    {
        out += '>';
        for (int i = 0; i < overShotsPerChannel.size(); ++i)
        {
            const auto& list = *overShotsPerChannel.getUnchecked (i);
            channel (i);
            if (getNumOverShots (i) > list.size())
                number ("numOverShots", juce::String (getNumOverShots (i)));
            // An empty channel is still written, self-closed, so the ChN names stay contiguous for
            // readFromXml's lookup by index.
            if (list.isEmpty())
            {
                out += "/>";
                continue;
            }
            out += '>';
            for (const auto* o : list)
            {
                appendFixed12 (out, (double) o->val);
                out += ':';
                appendFixed12 (out, o->pos);
                out += ';';
            }
            out += "</Ch";
            out += std::to_string (i);
            out += '>';
        }
        out += "</";
        out += overShotsElement;
        out += '>';
    }
    out += "</";
    out += elementName;
    out += '>';
}

void ResultHolder::readFromXml (const juce::XmlElement& element)
{
    // Without the attribute the holder is sized for zero channels; a damaged value is clamped by
    // parseCInteger, and a negative one builds no lists.
    resize (element.hasAttribute (numChannelsAttribute.toString())
                ? parseCInteger (element.getStringAttribute (numChannelsAttribute))
                : 0);

    // A missing attribute reads as 0.
    il = toFloat (element.getDoubleAttribute (ilAttribute, 0.0));
    msl = toFloat (element.getDoubleAttribute (mslAttribute, 0.0));
    mml = toFloat (element.getDoubleAttribute (mmlAttribute, 0.0));
    lr = toFloat (element.getDoubleAttribute (lrAttribute, 0.0));

    if (const auto* maxima = element.getChildByName (maxTruePeakElement))
    {
        // Entries are looked up as Ch0 to Ch(k-1), where k is the child count. A missing ChN still
        // adds a default entry, so indices stay aligned with channels.
        const auto k = maxima->getNumChildElements();

        for (int i = 0; i < k; ++i)
        {
            Overshoot o;

            if (const auto* channel = maxima->getChildByName (channelElementName (i)))
            {
                o.val = toFloat (channel->getDoubleAttribute (valAttribute, 0.0));
                o.pos = channel->getDoubleAttribute (posAttribute, 0.0);
            }

            maxTruePeakPerChannel.add (o);
        }
    }

    if (const auto* overshoots = element.getChildByName (overShotsElement))
    {
        // Only channels that resize gave a list are read; any extra child elements are ignored.
        const auto k = juce::jmin (overshoots->getNumChildElements(), overShotsPerChannel.size());

        for (int i = 0; i < k; ++i)
        {
            const auto* channel = overshoots->getChildByName (channelElementName (i));

            if (channel == nullptr)
                continue;

            juce::StringArray tokens;
            // Any empty token, such as the one after the trailing ";", is skipped below.
            tokens.addTokens (channel->getAllSubText(), ";", "");

            juce::int64 count = 0;
            for (const auto& token : tokens)
                if (token.isNotEmpty())
                {
                    // addOverShot stores at most the cap, while count tallies every parsed token.
                    addOverShot (i, parseOvershootToken (token));
                    ++count;
                }

            // The count of overshoots that were not kept when the record was made.
            const auto stated = channel->getStringAttribute (numOverShotsAttribute).getLargeIntValue();
            while (overShotCountPerChannel.size() <= i)
                overShotCountPerChannel.add (0);
            // The larger of tokens parsed and the stated count wins; e.g. 1000 tokens with
            // numOverShots 4200 restore 4200, while a missing attribute (0) leaves 1000.
            overShotCountPerChannel.set (i, juce::jmax (count, stated));
        }
    }
}

// Each set bit among the low 16 is one channel, in bit order, and the bit 3 speaker is counted
// without its index being listed; e.g. mask 0x3F gives 0, 1, 2, 4, 5.
juce::Array<int> channelIndicesWithoutLfe (int channelMask)
{
    juce::Array<int> result;

    // Zero, and any mask with the sign bit set, gives an empty result.
    if (channelMask <= 0)
        return result;

    // top is the highest set bit (5 for 0x3F); together with the b < 16 test, bits above 15 are
    // never used.
    const auto top = (int) std::floor (std::log2 ((double) channelMask));
    const auto low = (juce::uint32) channelMask & 0xffffu;
    int channel = 0;

    for (int b = 0; b <= top && b < 16; ++b)
    {
        if ((low & (1u << b)) == 0)
            continue;

        if (b != 3) // the LFE speaker counts as a channel but takes no part
            result.add (channel);

        ++channel;
    }

    return result;
}
