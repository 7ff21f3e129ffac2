#pragma once
// A pending value's source read and written through two functions: for settings whose getter
// is not a member of the object that writes them (the folder settings), or whose owner is
// looked up on every access (the administrator lock).
#include "uikit/ValueBinding.h"

#include <functional>

template <typename T>
class FunctionValue : public quorix::AbstractValue<T>
{
public:
    FunctionValue (std::function<T()> getterToUse, std::function<void (const T&)> setterToUse)
        : getter (std::move (getterToUse))
        , setter (std::move (setterToUse))
    {
    }

    T getValue() const override { return getter(); }
    void setValue (const T& v) override { setter (v); }

private:
    std::function<T()> getter;
    std::function<void (const T&)> setter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FunctionValue)
};
