#pragma once
// Base of every persistent object: the modules form one tree under a root
// (InternalStateMasterModul) that is serialised into one XML element.
#include <juce_core/juce_core.h>

#include <vector>

/** The first direct child element whose tag equals `tag` without regard to case, or null:
    how the state tree (and the XML of profiles) matches element names. */
const juce::XmlElement* findChildElementIgnoringCase (const juce::XmlElement& element, const juce::String& tag);

class InternalStateModul
{
public:
    explicit InternalStateModul (const juce::String& modulName);

    InternalStateModul (const InternalStateModul&) = delete;
    InternalStateModul& operator= (const InternalStateModul&) = delete;

    /** Reports a change upward; the root then writes the whole tree. Pass an empty
        name to report under this module's own name. */
    virtual void stateChanged (const juce::String& name);

    /** The module's own attributes only; children are visited by the tree. */
    virtual void restoreState (const juce::XmlElement& element) = 0;
    virtual void saveState (juce::XmlElement& element) = 0;

    /** Appends the module unless it is already a child; either way it becomes the
        module's parent. Children are not owned. */
    void addChildModul (InternalStateModul* child);

    /** Takes the module off the child list when it is there; its parent is cleared in every
        case (detaching the modules at shutdown, before their owners delete them). */
    void removeChildModul (InternalStateModul* child);

    /** A module whose content can be large (the stored job list) may write it as text
        instead of building child elements: when this returns true (and the module has no
        child modules), the root's state text holds the module's element with what
        writeContentText() writes between its tags, and its saveState is not called there. */
    virtual bool writesContentAsText() const { return false; }
    /** The element's content as text on one line, exactly as toString() of the child
        elements saveState would add (singleLine, withoutHeader) would write it. */
    virtual void writeContentText (juce::OutputStream& out) { juce::ignoreUnused (out); }

    /** A module of the tree whose element is a placeholder for its content as text: the
        element was written with one attribute, `contentTokenAttribute`="token". */
    struct ContentAsText
    {
        InternalStateModul* modul = nullptr;
        juce::String token;
    };
    static constexpr const char* contentTokenAttribute = "contentToken";

    /** Writes this module and its subtree into element (one child element per
        registered child, tagged with the child's name). With `asText`, modules that write
        their content as text leave a placeholder and are listed there, in document order. */
    void storeStateRecursive (juce::XmlElement& element, std::vector<ContentAsText>* asText = nullptr);

    /** Reads this module and its subtree; child elements are matched to modules by
        tag ignoring case, first match only; unmatched modules keep their state. */
    void restoreStateRecursive (const juce::XmlElement& element);

    const juce::String& getName() const noexcept { return name; }
    bool isEnabled() const noexcept { return enabled; }
    /** A disabled module keeps its element (and its children's) but its own
        restoreState/saveState are not called. */
    void setEnabled (bool shouldBeEnabled) noexcept { enabled = shouldBeEnabled; }
    InternalStateModul* getParent() const noexcept { return parent; }
    const juce::Array<InternalStateModul*>& getChildren() const noexcept { return children; }

protected:
    // Modules are destroyed through their concrete owner, never through this base.
    ~InternalStateModul() = default;

private:
    juce::String name;
    bool enabled = true;
    InternalStateModul* parent = nullptr;
    juce::Array<InternalStateModul*> children;
};
