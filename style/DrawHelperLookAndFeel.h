#pragma once
// Per-widget look-and-feels of the kit: boxes drawn from a stack of styles for buttons and
// text editors, and the helpers that let one component own its look-and-feel, which is
// detached and deleted safely (after the component) when the component goes.
#include "style/QrxLookAndFeel.h"

#include <deque>
#include <memory>

namespace quorix
{
class DrawHelperLookAndFeel : public qrxLookAndFeel
{
public:
    /** One box style; the painters use the top (last) style of the stack. */
    struct Style
    {
        juce::Colour fillColour;
        juce::Colour topShadowColour;
        juce::Colour sideShadowColour;
        juce::Colour outlineColour;
        juce::Colour outlineColourHighlighted;
        juce::Colour outlineColourOn; // wins over highlighted
        float cornerRadius = 0.0f;
        float shadowDepth = 0.0f;
        float outlineThickness = 1.0f;
    };

    enum Edge
    {
        leftEdge = 1,
        rightEdge = 2,
        topEdge = 8
    };

    /** The sequence must not be empty: its bottom style stays for the object's lifetime. */
    explicit DrawHelperLookAndFeel (const std::deque<Style>& styles);
    ~DrawHelperLookAndFeel() override;

    /** The box of the top style: rounded unless connected (juce::Button::ConnectedEdgeFlags),
        filled, shadowed along the unconnected top, left and right edges, outlined. */
    void drawBox (juce::Graphics&, const juce::Rectangle<float>& bounds, bool isOn, bool isHighlighted, int connectedEdgeFlags);

    /** Fills the box with a gradient from the top style's shadow colour at one edge to
        transparent black shadowDepth pixels inside. */
    void drawEdgeShadow (juce::Graphics&, const juce::Path& box, int edge);

    std::deque<Style> styles;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrawHelperLookAndFeel)
};

/** Button backgrounds as styled boxes (outline "on" follows the toggle state). */
class ButtonLookAndFeel : public DrawHelperLookAndFeel
{
public:
    explicit ButtonLookAndFeel (const std::deque<Style>& styles);
    ~ButtonLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** False: the button's background colour fills the box instead of the style's. */
    bool useStyleFillColour = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ButtonLookAndFeel)
};

/** Text-editor backgrounds as styled boxes with an optional hint text. */
class TextEditorLookAndFeel : public DrawHelperLookAndFeel
{
public:
    explicit TextEditorLookAndFeel (const std::deque<Style>& styles);
    ~TextEditorLookAndFeel() override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    /** Drawn at (4, 5) whatever the editor contains; the creator sets or clears it. */
    juce::String hintText;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextEditorLookAndFeel)
};

//==============================================================================
/** Owns an object and deletes it with the message that carries it (delivered or dropped). */
template <typename ObjectType>
class AsyncDeleter : private juce::Message
{
public:
    /** Posts the deleter; when the message manager is gone or quitting the object is deleted at once. */
    static void deleteLater (std::unique_ptr<ObjectType> object)
    {
        (new AsyncDeleter (std::move (object)))->post();
    }

private:
    explicit AsyncDeleter (std::unique_ptr<ObjectType> o)
        : object (std::move (o))
    {}
    ~AsyncDeleter() override = default;

    std::unique_ptr<ObjectType> object;

    JUCE_DECLARE_NON_COPYABLE (AsyncDeleter)
};

/** Ties an object's life to a component: registered as the component's listener, it deletes
    the object (directly or through an AsyncDeleter) and itself when the component is deleted. */
template <typename ObjectType>
class ComponentOwnedObjectDeleteHelper : private juce::ComponentListener
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        /** Called first when the component is being deleted, with the object still alive. */
        virtual void objectWillBeDeleted (juce::Component&, ObjectType* object) = 0;
    };

    /** Takes ownership of object and listener (which may be null). */
    ComponentOwnedObjectDeleteHelper (bool deleteAsync, ObjectType* o, Listener* l)
        : deleteAsynchronously (deleteAsync)
        , object (o)
        , listener (l)
    {
    }

    ~ComponentOwnedObjectDeleteHelper() override = default;

    /** Creates a helper owning object and listener and registers it with the component. */
    static void attach (juce::Component& component, bool deleteAsync, ObjectType* o, Listener* l)
    {
        auto* helper = new ComponentOwnedObjectDeleteHelper (deleteAsync, o, l);
        component.addComponentListener (helper);
    }

private:
    void componentBeingDeleted (juce::Component& component) override
    {
        if (listener != nullptr)
            listener->objectWillBeDeleted (component, object.get());
        if (deleteAsynchronously)
            AsyncDeleter<ObjectType>::deleteLater (std::move (object));
        component.removeComponentListener (this);
        delete this;
    }

    bool deleteAsynchronously;
    std::unique_ptr<ObjectType> object;
    std::unique_ptr<Listener> listener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentOwnedObjectDeleteHelper)
};

/** Detaches the look-and-feel from its component before it is deleted. */
class ComponentOwnedLookAndFeelDeleteHelper : private ComponentOwnedObjectDeleteHelper<juce::LookAndFeel>::Listener
{
public:
    ComponentOwnedLookAndFeelDeleteHelper() = default;
    ~ComponentOwnedLookAndFeelDeleteHelper() override = default;

    /** The listener part, as the delete helper takes it. */
    ComponentOwnedObjectDeleteHelper<juce::LookAndFeel>::Listener* asListener() noexcept { return this; }

private:
    void objectWillBeDeleted (juce::Component&, juce::LookAndFeel* object) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentOwnedLookAndFeelDeleteHelper)
};

/** Gives a component its own look-and-feel: sets it and makes the component its owner, so it
    is detached when the component is deleted and deleted once the message queue has run. */
void giveComponentOwnLookAndFeel (juce::Component&, std::unique_ptr<juce::LookAndFeel>);
} // namespace quorix
