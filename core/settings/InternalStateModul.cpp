/*
 * Links named state modules into a tree through parent and child pointers; changes bubble up
 * through the parents, saving walks down writing one child element per child module, and restoring
 * walks down matching child elements by tag, ignoring case. A leaf module that writes its content
 * as text leaves a placeholder with a unique token instead of its attributes.
 */
#include "core/settings/InternalStateModul.h"

#include <atomic>

// Returns only the first matching child; later elements with the same tag are ignored.
const juce::XmlElement* findChildElementIgnoringCase (const juce::XmlElement& element, const juce::String& tag)
{
    for (auto* e : element.getChildIterator())
        if (e->getTagName().equalsIgnoreCase (tag))
            return e;

    return nullptr;
}

InternalStateModul::InternalStateModul (const juce::String& modulName)
    : name (modulName)
{
}

void InternalStateModul::stateChanged (const juce::String& changedName)
{
    // A module without a parent reports nothing.
    if (parent == nullptr)
        return;

    parent->stateChanged (changedName.isNotEmpty() ? changedName : name);
}

void InternalStateModul::addChildModul (InternalStateModul* child)
{
    if (child == nullptr)
        return;

    children.addIfNotAlreadyThere (child);
    child->parent = this;
}

void InternalStateModul::removeChildModul (InternalStateModul* child)
{
    if (child == nullptr)
        return;

    children.removeFirstMatchingValue (child);
    child->parent = nullptr;
}

void InternalStateModul::storeStateRecursive (juce::XmlElement& element, std::vector<ContentAsText>* asText)
{
    // Only an enabled leaf takes this path, and only when the caller collects text contents.
    if (enabled && asText != nullptr && children.isEmpty() && writesContentAsText())
    {
        // Told apart from the other placeholders of the tree; no element text can hold one.
        static std::atomic<juce::int64> tokens { 0 };
        // The counter is shared by all modules and saves and is atomic, so concurrent saves still
        // get distinct tokens.
        const auto token = juce::String (++tokens);
        element.setAttribute (contentTokenAttribute, token);
        asText->push_back ({ this, token });
        return;
    }

    if (enabled)
        saveState (element);

    for (auto* child : children)
    {
        // createNewChildElement appends after anything saveState may have added.
        auto* childElement = element.createNewChildElement (child->name);
        child->storeStateRecursive (*childElement, asText);
    }
}

void InternalStateModul::restoreStateRecursive (const juce::XmlElement& element)
{
    // A disabled module skips its own state but still restores its children.
    if (enabled)
        restoreState (element);

    for (auto* child : children)
        if (auto* e = findChildElementIgnoringCase (element, child->name))
            child->restoreStateRecursive (*e);
}
