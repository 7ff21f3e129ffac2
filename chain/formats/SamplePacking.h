#pragma once
// Float samples into the bytes of an integer WAV file: scaled to the file's width, rounded
// to the nearest step (halves away from zero), clipped to the width's range, NaN as silence,
// little-endian and channel-interleaved. Integer samples read back from a file of the same
// width (the reader's 2^-31 scaling) come out bit-identical.
//
// A reference kernel (the scalar conversion through double and 32-bit integers that outputs
// were always written with) and a vectorised twin for 16 and 24 bits, behind one function
// that picks the vectorised one where it exists; tests hold the two to the same bytes.
#include <cstdint>

namespace SamplePacking
{
/** Widths written as integers: 8 (unsigned, offset 128), 16, 24 and 32. */
bool isPackedWidth (int bits) noexcept;

/** Bytes of one frame: channels x bits / 8. */
inline int bytesPerFrame (int numChannels, int bits) noexcept { return numChannels * (bits / 8); }

/** Packs `numFrames` frames of `numChannels` float channels (channels[c][i]) into `dest`,
    which holds bytesPerFrame x numFrames bytes plus `destSlack` bytes of room (kernels may
    use it as scratch; nothing is left there). */
void pack (const float* const* channels, int numChannels, int numFrames, int bits, uint8_t* dest) noexcept;
inline constexpr int destSlack = 4;

/** The reference: sample by sample, through double. Writes exactly the frames' bytes. */
void packReference (const float* const* channels, int numChannels, int numFrames, int bits, uint8_t* dest) noexcept;

/** The vectorised kernel for 16 and 24 bits (other widths go to the reference). */
void packVectorised (const float* const* channels, int numChannels, int numFrames, int bits, uint8_t* dest) noexcept;

/** The step a float sample becomes in a file of this width, as the left-aligned 32-bit
    integer a reader delivers (the reference conversion, one sample). */
int32_t toAlignedInt (float sample, int bits) noexcept;

/** Replaces each sample by what a reader gets back from a file of this width: the packed
    value scaled by 2^-31, so clipped where the file clips. What is measured of an output
    is then what its file holds. */
void quantise (float* samples, int numSamples, int bits) noexcept;
} // namespace SamplePacking
