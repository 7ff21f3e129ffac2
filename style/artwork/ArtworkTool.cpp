// Writes every interface image into one folder at build time:
//   kelvane_artwork_tool <output folder> <Roboto Light .ttf> <Roboto Medium .ttf> <file name>...
// and the desktop's icon of the application, which is installed beside it, not embedded:
//   kelvane_artwork_tool --application-icon <file.png> <size>
// The file names are the ones the build embeds; the tool refuses a list that differs from
// what it draws, so the build and the drawings cannot drift apart. A file whose bytes did
// not change is left untouched, so nothing downstream rebuilds.
#include "style/artwork/Artwork.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <set>

using namespace kelvane::artwork;

namespace
{
juce::Typeface::Ptr loadTypeface (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.isEmpty())
        throw std::runtime_error ("cannot read font " + file.getFullPathName().toStdString());
    auto face = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    if (face == nullptr)
        throw std::runtime_error ("not a font: " + file.getFullPathName().toStdString());
    return face;
}

bool writeIfChanged (const juce::File& file, const juce::MemoryBlock& bytes)
{
    juce::MemoryBlock existing;
    if (file.existsAsFile() && file.loadFileAsData (existing) && existing == bytes)
        return true;
    auto temp = file.getSiblingFile (file.getFileName() + ".partial");
    if (! temp.replaceWithData (bytes.getData(), bytes.getSize()))
        return false;
    return temp.moveFileTo (file);
}

int run (const juce::StringArray& args)
{
    if (args.size() == 3 && args[0] == "--application-icon")
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
        const int size = args[2].getIntValue();
        if (size < 16 || size > 1024)
            throw std::runtime_error ("icon size out of range");
        if (! file.getParentDirectory().createDirectory() || ! writeIfChanged (file, renderApplicationIcon (size)))
            throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
        return 0;
    }
    if (args.size() < 4)
    {
        std::cerr << "usage: kelvane_artwork_tool <output folder> <light.ttf> <medium.ttf> <file name>...\n"
                     "       kelvane_artwork_tool --application-icon <file.png> <size>\n";
        return 2;
    }
    const auto outDir = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    Fonts fonts { loadTypeface (juce::File::getCurrentWorkingDirectory().getChildFile (args[1])),
                  loadTypeface (juce::File::getCurrentWorkingDirectory().getChildFile (args[2])) };

    ArtworkList list;
    addSkinArtwork (list);
    addIconArtwork (list);
    addButtonArtwork (list);
    addTableArtwork (list);

    std::set<juce::String> drawn, requested;
    for (auto& a : list)
        if (! drawn.insert (a.fileName).second)
            throw std::runtime_error ("drawn twice: " + a.fileName.toStdString());
    for (int i = 3; i < args.size(); ++i)
        requested.insert (args[i]);
    if (drawn != requested)
    {
        for (auto& n : requested)
            if (drawn.count (n) == 0)
                std::cerr << "requested but not drawn: " << n << "\n";
        for (auto& n : drawn)
            if (requested.count (n) == 0)
                std::cerr << "drawn but not requested: " << n << "\n";
        return 1;
    }

    if (! outDir.createDirectory())
        throw std::runtime_error ("cannot create " + outDir.getFullPathName().toStdString());
    for (auto& a : list)
        if (! writeIfChanged (outDir.getChildFile (a.fileName), a.render (fonts)))
            throw std::runtime_error ("cannot write " + a.fileName.toStdString());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce; // typefaces and images need the framework's singletons
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    try
    {
        return run (args);
    }
    catch (const std::exception& e)
    {
        std::cerr << "kelvane_artwork_tool: " << e.what() << "\n";
        return 1;
    }
}
