#pragma once
// An Ogg Vorbis stream bounded and checked page by page. The reader takes its length from
// the last page's position, which may say anything, and its rate and channels from the
// first link of a chained file: a later link of another format would be read as the first.
// The decoder passes without a word over pages lost at the edges of a link (the first audio
// page, the last one, a file cut short) and over a first packet that is no audio: the walk
// finds where the Vorbis stream of a link lacks pages or holds a packet that is no audio,
// which pages the decoder is to see renumbered (a link that reuses an earlier link's serial
// number), and which bytes it is to see at all: the intact pages it reads, without what lies
// between them. Its own search for pages from the end of the file (backwards, a block at a
// time, each time to the same end) and through each link costs far more than the bytes when
// they hold no page, or hold many first pages of other streams.
#include "chain/formats/AudioFileGuard.h"

#include <vector>

namespace OggPages
{
/** Where the pages of a link's Vorbis stream first lack audio: a page missing or failing
    its checksum (its successor's page number shows the gap), an audio packet marked as none,
    a link that ends without its last page (a file cut short), a link whose first page is
    lost. */
struct Damage
{
    /** The link (0: the first) whose audio is lost there; -1 when the pages hold all of it. */
    int link = -1;
    /** The granule position of the last intact audio page of that link before the damage;
        -1 when the link's audio is lost from its start. */
    juce::int64 granule = -1;
    /** The same place in samples from the stream's start, as the granule positions count
        them: where the decoder cannot tell it (it does not open the stream). */
    juce::int64 position = 0;
    /** The damage lies in the link's header pages: no decoder can read the link. */
    bool inHeaders = false;
};

/** A page's serial number and checksum as the decoder is to see them. The decoder takes a
    link whose stream has the serial number of a stream in an earlier link (files joined
    with cat: the same file twice, or encoders that number every stream alike) for the
    earlier link, and reads no further than its end; each such page is shown renumbered. */
struct Renumbered
{
    juce::int64 offset = 0; // of the page in the file
    juce::uint32 serial = 0, checksum = 0;
};

/** A stretch of the file shown to the decoder, at a position of the bytes it is shown. */
struct Shown
{
    juce::int64 offset = 0;   // in the file
    juce::int64 position = 0; // in the bytes shown
    juce::int64 size = 0;
};

/** What the pages of an Ogg Vorbis stream hold. */
struct Walk
{
    /** At most the samples the audio packets decode to: each to at most half the stream's
        long block, whatever the last page's position claims. */
    juce::int64 bound = 0;
    /** Why the stream cannot be read as one: a later link of the chain has another sample
        rate or channel count than the first. Empty when none has. */
    juce::String refusal;
    AudioFileGuard::Inspection::Concern concern = AudioFileGuard::Inspection::Concern::other;
    Damage damage;
    /** The pages to show renumbered, in the order of the file. */
    std::vector<Renumbered> renumbered;
    /** The bytes the decoder is shown, in the order of the file: every intact page, except
        the pages of a link's other streams (the decoder reads only its Vorbis stream, and
        would compare each first page with every other one of its link). A link without a
        Vorbis stream is shown its first page and the page after its first pages, and the
        decoder refuses it as it refused the link whole. Junk, pages failing their checksum
        and a page cut off by the end of the file are left out: the decoder passes over them
        unseen, and finds the same gaps in the page numbers without them. */
    std::vector<Shown> shown;
    /** The first link's sample rate (0: none found). */
    double rate = 0.0;

    /** "the Ogg stream is damaged at 0:08.5" for the damage; empty when there is none. */
    juce::String damageText() const;
};

/** Walks every page of the stream (its position is left anywhere). */
Walk walk (juce::InputStream& source);

/** Writes the renumbered pages' serial numbers and checksums into `bytes`, read from the
    file at `position`. */
void renumber (const std::vector<Renumbered>& pages, juce::int64 position, void* bytes, size_t size) noexcept;

/** The number of bytes the decoder is shown. */
juce::int64 shownSize (const std::vector<Shown>& shown) noexcept;

/** Reads up to `size` of the bytes the decoder is shown, from `position` in them, out of the
    file, renumbered as the walk says; the number of bytes read (0 at the end). */
int readShown (const Walk& walk, juce::InputStream& file, juce::int64 position, void* dest, int size);
} // namespace OggPages
