#include "core/settings/InternalStateMasterModul.h"

#include <algorithm>

#include "chain/formats/GuardedXml.h"

InternalStateMasterModul::InternalStateMasterModul (const juce::String& modulName, ApplicationSettings* settingsStore)
    : InternalStateModul (modulName)
    , settings (settingsStore)
{
    startTimer (autosavePeriodMs);
}

InternalStateMasterModul::~InternalStateMasterModul()
{
    stopTimer();
}

void InternalStateMasterModul::stateChanged (const juce::String&)
{
    storeState();
}

bool InternalStateMasterModul::isStateFromThisVersion (const juce::XmlElement&)
{
    return true;
}

namespace
{
/** Writes into a memory stream whose room doubles when it runs out: the framework's own
    stream grows by at most a megabyte at a time, copying everything each time, which for
    the hundreds of megabytes of a long stored job list takes time growing with the square
    of the size. */
class GrowingStream : public juce::OutputStream
{
public:
    explicit GrowingStream (juce::MemoryOutputStream& s)
        : target (s)
    {}

    bool write (const void* data, size_t numBytes) override
    {
        const auto needed = (size_t) target.getPosition() + numBytes;
        if (needed > reserved)
        {
            reserved = std::max (needed, reserved * 2);
            target.preallocate (reserved);
        }
        return target.write (data, numBytes);
    }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool setPosition (juce::int64 position) override { return target.setPosition (position); }
    void flush() override {}

private:
    juce::MemoryOutputStream& target;
    size_t reserved = 0;
};
} // namespace

namespace
{
/** Writes the module's element with its content as text: "<name>content</name>", or
    "<name/>" when it has none, as the element tree would write it. */
void writeElementWithContent (InternalStateModul& modul, juce::OutputStream& out)
{
    // Opens the element at the content's first byte.
    struct Opening : juce::OutputStream
    {
        Opening (juce::OutputStream& t, const juce::String& n)
            : target (t)
            , name (n)
        {}
        bool write (const void* data, size_t numBytes) override
        {
            if (! opened && numBytes > 0)
            {
                target << "<" << name << ">";
                opened = true;
            }
            return target.write (data, numBytes);
        }
        juce::int64 getPosition() override { return target.getPosition(); }
        bool setPosition (juce::int64) override { return false; }
        void flush() override {}

        juce::OutputStream& target;
        const juce::String& name;
        bool opened = false;
    } opening (out, modul.getName());

    modul.writeContentText (opening);
    if (opening.opened)
        out << "</" << modul.getName() << ">";
    else
        out << "<" << modul.getName() << "/>";
}

juce::String placeholderOf (const InternalStateModul::ContentAsText& c)
{
    // A '<' in an attribute value or a text is escaped, so this text can only be the
    // placeholder element itself.
    return "<" + c.modul->getName() + " " + InternalStateModul::contentTokenAttribute + "=\"" + c.token + "\"/>";
}
} // namespace

juce::String InternalStateMasterModul::createStateText()
{
    juce::XmlElement root (getName());
    std::vector<ContentAsText> asText;
    storeStateRecursive (root, &asText);
    const auto tree = root.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    if (asText.empty())
        return tree;

    // Each placeholder element is replaced by the element with its content written as text.
    juce::MemoryOutputStream text;
    GrowingStream out (text);
    int done = 0;
    for (auto& c : asText)
    {
        const auto placeholder = placeholderOf (c);
        const int at = tree.indexOf (done, placeholder);
        if (at < 0)
        {
            jassertfalse;
            continue;
        }
        out << tree.substring (done, at);
        writeElementWithContent (*c.modul, out);
        done = at + placeholder.length();
    }
    out << tree.substring (done);
    return text.toUTF8();
}

void InternalStateMasterModul::storeFinalState()
{
    storeState();
    storedFinalState = true;
    stopTimer();
}

void InternalStateMasterModul::storeState()
{
    if (storedFinalState)
        return;

    // A partly restored tree must never replace the stored one.
    if (restoring)
    {
        changeDuringRestore = true;
        return;
    }

    auto* props = settings != nullptr ? settings->getUserSettings() : nullptr;

    if (props == nullptr)
        return;

    juce::XmlElement root (getName());
    std::vector<ContentAsText> asText;
    storeStateRecursive (root, &asText);
    const auto tree = root.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());

    if (! asText.empty())
    {
        // A module's large content (the stored job list at shutdown) goes straight into the
        // file's compression as it is written: hundreds of megabytes of text are never
        // held, copied or kept in memory. The value kept in memory has the element empty.
        std::vector<ApplicationSettings::StreamedContent> contents;
        for (auto& c : asText)
        {
            auto* modul = c.modul;
            contents.push_back ({ placeholderOf (c), "<" + modul->getName() + "/>",
                                  [modul] (juce::OutputStream& out) { writeElementWithContent (*modul, out); } });
        }
        settings->setValueWithStreamedContent (getName(), tree, std::move (contents));
        return;
    }

    props->setValue (getName(), tree);

    // setValue hands the settings to the writer only when the text changed; a write that
    // failed before (full disk, unwritable folder) is retried here. A failure leaves the old
    // file in place: the file is written through a temporary file.
    settings->saveIfNeeded();
}

bool InternalStateMasterModul::restoreFromSettings()
{
    auto* props = settings != nullptr ? settings->getUserSettings() : nullptr;

    if (props == nullptr)
    {
        startupRestoreFinished = true;
        return false;
    }

    // Read leniently and without recursion: a damaged tree keeps what can be read, and a
    // deeply nested one cannot overflow the stack.
    auto xml = GuardedXml::parse (props->getValue (getName()), GuardedXml::settingsTree).root;

    if (xml == nullptr || ! isStateFromThisVersion (*xml))
    {
        if (xml != nullptr)
            storedStateWillBeReplaced (*xml);
        storeState();
        xml = GuardedXml::parse (props->getValue (getName()), GuardedXml::settingsTree).root;
    }

    if (xml != nullptr)
    {
        restoring = true;
        changeDuringRestore = false;
        restoreStateRecursive (*xml);
        restoring = false;

        if (changeDuringRestore)
        {
            changeDuringRestore = false;
            storeState();
        }
    }

    startupRestoreFinished = true;
    return true;
}

bool InternalStateMasterModul::isApplicationInitialising() const
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->isInitialising();

    return ! startupRestoreFinished;
}

void InternalStateMasterModul::autosave()
{
    if (! restoring && ! isApplicationInitialising())
        storeState();
}

void InternalStateMasterModul::timerCallback()
{
    autosave();
}
