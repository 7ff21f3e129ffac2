/*
 * Turns bytes into an image, or into a null image for null data, a non-positive size or bytes no
 * decoder accepts. Data starting with the 8-byte PNG signature goes to decodePng. It reads the
 * header, checks the sides, decodes into a packed RGBA buffer and copies that into a premultiplied
 * ARGB image. All other data goes to the framework's format readers.
 */
#include "style/ImageDecoding.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace quorix
{
namespace
{
constexpr png_uint_32 maxSide = 16384; // no interface image comes near; refuses absurd headers

juce::Image decodePng (const void* data, size_t size)
{
    png_image png;
    // libpng's simplified API expects a zeroed png_image with only version set.
    std::memset (&png, 0, sizeof (png));
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&png, data, size) == 0)
        return {};
    if (png.width == 0 || png.height == 0 || png.width > maxSide || png.height > maxSide)
    {
        png_image_free (&png);
        return {};
    }

    png.format = PNG_FORMAT_RGBA; // 8-bit, alpha not premultiplied
    // For RGBA this is width × height × 4 bytes, at most 1 GiB at the 16384 limit. Row stride 0
    // means rows packed at that width, which matches the src offset below.
    std::vector<png_byte> pixels (PNG_IMAGE_SIZE (png));
    if (png_image_finish_read (&png, nullptr, pixels.data(), 0, nullptr) == 0)
    {
        png_image_free (&png);
        return {};
    }

    const int width = (int) png.width, height = (int) png.height;
    juce::Image image (juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const png_byte* src = pixels.data() + (size_t) y * (size_t) width * 4;
        for (int x = 0; x < width; ++x, src += 4)
        {
            auto* p = reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (x, y));
            // RGBA bytes are reordered to alpha, red, green, blue and then premultiplied.
            p->setARGB (src[3], src[0], src[1], src[2]);
            p->premultiply();
        }
    }
    return image;
}
} // namespace

juce::Image decodeImage (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return {};
    if (size >= 8 && png_sig_cmp (static_cast<png_const_bytep> (data), 0, 8) == 0)
        return decodePng (data, (size_t) size);
    // false: the stream reads the caller's bytes without copying them.
    juce::MemoryInputStream in (data, (size_t) size, false);
    return juce::ImageFileFormat::loadFrom (in);
}
} // namespace quorix
