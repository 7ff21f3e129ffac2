#pragma once
// Save/Cancel value binding: a settings page edits a pending copy of a model value and writes
// it back only when the user applies. Sources read and write the model; a pending value keeps
// the edit, tells its listeners (the bound widgets) when it changes and remembers the model
// values it overwrote, so a failed apply can be undone. Message thread only.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <utility>

namespace quorix
{
/** Equality of pending and model values. Floating-point values compare by value, so a NaN on
    either side is a difference. Folder and file values ignore letter case: two paths that
    differ only in case count as the same value. */
template <typename T>
struct ValueEquality
{
    static bool equal (const T& a, const T& b) { return a == b; }
};

template <>
struct ValueEquality<juce::File>
{
    static bool equal (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
    }
};

//==============================================================================
/** A readable and writable value of some model. */
template <typename T>
class AbstractValue
{
public:
    virtual ~AbstractValue() = default;
    virtual T getValue() const = 0;
    virtual void setValue (const T&) = 0;
};

/** A value kept by itself (for values that belong to a page). */
template <typename T>
class SimpleValue : public AbstractValue<T>
{
public:
    explicit SimpleValue (T initial = T())
        : value (std::move (initial))
    {}
    T getValue() const override { return value; }
    void setValue (const T& v) override { value = v; }

private:
    T value;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleValue)
};

/** A value read and written through a getter and a setter of an owner object, which it
    neither owns nor caches. The getter may be const or not, virtual or not; the setter may
    take the value by copy or by reference. */
template <typename T, typename Owner>
class RemoteValue : public AbstractValue<T>
{
public:
    template <typename Getter, typename Setter>
    RemoteValue (Owner* ownerToUse, Getter getterToUse, Setter setterToUse)
        : owner (ownerToUse)
        , getter ([getterToUse] (Owner& o) -> T { return (o.*getterToUse)(); })
        , setter ([setterToUse] (Owner& o, const T& v) { (o.*setterToUse) (T (v)); })
    {
        jassert (owner != nullptr);
    }

    T getValue() const override { return getter (*owner); }
    void setValue (const T& v) override { setter (*owner, v); }

private:
    Owner* owner;
    std::function<T (Owner&)> getter;
    std::function<void (Owner&, const T&)> setter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RemoteValue)
};

//==============================================================================
/** What a settings page does with its entries when the user applies, undoes or cancels. */
class SaveAndCancelable
{
public:
    virtual void save() = 0;
    virtual void undoLastSave() = 0;
    virtual void discard() = 0;
    virtual bool hasChanged() const = 0;
    virtual ~SaveAndCancelable() = default;
};

/** A named pending value over an owned source. */
template <typename T>
class SaveAndCancelableValue : public SaveAndCancelable
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The pending value changed (or a binder asked everyone to show it again). */
        virtual void valueHasChanged (SaveAndCancelableValue&) = 0;
        /** Called from the value's destructor; a binder deletes itself here. */
        virtual void valueBeingDeleted (SaveAndCancelableValue&) = 0;
    };

    /** Takes ownership of the source (must not be null) and reads the pending value from it. */
    SaveAndCancelableValue (const juce::String& valueName, std::unique_ptr<AbstractValue<T>> sourceToOwn)
        : name (valueName)
        , source (std::move (sourceToOwn))
        , pending (source->getValue()) {
            JUCE_ASSERT_MESSAGE_THREAD
        }

        /** The same, for sources made with new by the page. */
        SaveAndCancelableValue (const juce::String& valueName, AbstractValue<T>* sourceToOwn)
        : SaveAndCancelableValue (valueName, std::unique_ptr<AbstractValue<T>> (sourceToOwn))
    {
    }

    ~SaveAndCancelableValue() override
    {
        JUCE_ASSERT_MESSAGE_THREAD

        callListeners ([this] (Listener& l) { l.valueBeingDeleted (*this); });
        listeners.clear();
        history.clear();
    }

    //==============================================================================
    /** Writes the pending value to the model when it differs, keeping the overwritten value. */
    void save() override
    {
        JUCE_ASSERT_MESSAGE_THREAD

        if (! hasChanged())
            return;
        history.add (source->getValue());
        source->setValue (pending);
    }

    /** Puts the model back to the value before the last save; the edit stays pending. */
    void undoLastSave() override
    {
        JUCE_ASSERT_MESSAGE_THREAD

        if (history.isEmpty())
            return;
        const T current = source->getValue();
        if (! ValueEquality<T>::equal (pending, current))
        {
            pending = current;
            sendValueChanged();
        }
        source->setValue (history.getLast());
        history.removeLast();
    }

    void discard() override {}

    bool hasChanged() const override { return ! ValueEquality<T>::equal (source->getValue(), pending); }

    //==============================================================================
    const juce::String& getName() const noexcept { return name; }

    /** The pending value. */
    const T& getValue() const noexcept { return pending; }

    /** The model's current value. */
    T getSourceValue() const { return source->getValue(); }

    /** Takes a new pending value; when it differs, every listener is told. Returns whether it
        differed. */
    bool setValue (const T& newValue)
    {
        if (! setValueWithoutNotification (newValue))
            return false;
        sendValueChanged();
        return true;
    }

    /** Takes a new pending value without telling anyone. Returns whether it differed. */
    bool setValueWithoutNotification (const T& newValue)
    {
        JUCE_ASSERT_MESSAGE_THREAD

        if (ValueEquality<T>::equal (newValue, pending))
            return false;
        pending = newValue;
        return true;
    }

    /** Pending back to the model's value (listeners told when it differed); forgets the
        history. */
    void revert()
    {
        setValue (source->getValue());
        history.clear();
    }

    /** Tells every listener valueHasChanged, the last registered first. */
    void sendValueChanged()
    {
        JUCE_ASSERT_MESSAGE_THREAD

        callListeners ([this] (Listener& l) { l.valueHasChanged (*this); });
    }

    /** Registers a listener (once) and then tells every listener, so a new binder shows the
        pending value at once. */
    void addListener (Listener* l)
    {
        listeners.add (l);
        sendValueChanged();
    }

    void removeListener (Listener* l)
    {
        JUCE_ASSERT_MESSAGE_THREAD

        listeners.remove (l);
    }

    int getNumListeners() const noexcept { return listeners.size(); }
    const juce::Array<T>& getHistory() const noexcept { return history; }

private:
    template <typename Callback>
    void callListeners (Callback&& callback)
    {
        // GCC 12 misreads juce::ListenerList's iterator bookkeeping (it unlinks the iterator
        // before returning) as a dangling pointer.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
        listeners.call (std::forward<Callback> (callback));
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic pop
#endif
    }

    juce::String name;
    std::unique_ptr<AbstractValue<T>> source;
    T pending;
    juce::Array<T> history;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaveAndCancelableValue)
};
} // namespace quorix
