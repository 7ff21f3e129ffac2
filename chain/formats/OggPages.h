#pragma once
// An Ogg Vorbis stream bounded and checked page by page. The reader takes its length from
// the last page's position, which may say anything, and its rate and channels from the
// first link of a chained file: a later link of another format would be read as the first.
// The decoder passes without a word over pages lost at the edges of a link (the first audio
// page, the last one, a file cut short) and over a first packet that is no audio: the walk
// finds where the Vorbis stream of a link lacks pages or holds a packet that is no audio,
// and which pages the decoder is to see renumbered (a link that reuses an earlier link's
// serial number).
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
} // namespace OggPages
