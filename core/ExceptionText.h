#pragma once
// The words for an exception that ended some work, for a job's failure reason. Call
// describeCurrentException inside a catch block only.
#include <juce_core/juce_core.h>

#include <exception>
#include <new>

/** "Not enough memory <during>" for an allocation failure, otherwise "An unexpected error
    <during>" and what the exception says; empty when even that cannot be allocated.
    `during` reads like "while writing the output". */
inline juce::String describeCurrentException (const char* during) noexcept
{
    try
    {
        try
        {
            throw;
        }
        catch (const std::bad_alloc&)
        {
            return juce::String ("Not enough memory ") + during;
        }
        catch (const std::exception& e)
        {
            return juce::String ("An unexpected error ") + during + ": " + juce::String (e.what());
        }
        catch (...)
        {
            return juce::String ("An unexpected error ") + during;
        }
    }
    catch (...)
    {
        return {}; // not even the words could be had
    }
}
