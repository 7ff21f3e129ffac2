#pragma once
// Why a file was refused at import: the answer the import gives the window, the watch folder
// and the job list's callers.
#include <juce_core/juce_core.h>

/** Something that can go wrong, with a code and a fixed message. Held by value. */
class ErrorObject
{
public:
    virtual int getErrorCode() const = 0;
    virtual juce::String getErrorMessage() const = 0;

protected:
    ~ErrorObject() = default;
};

/** Why a file was refused at import: codes 0 (imported) to 9. */
class ImportError final : public ErrorObject
{
public:
    ImportError() = default;
    ImportError (juce::int32 code, const juce::File& f)
        : errorCode (code)
        , file (f)
    {}
    ImportError (const ImportError&) = default;
    ImportError& operator= (const ImportError&) = default;
    ~ImportError() = default;

    int getErrorCode() const override { return errorCode; }
    juce::String getErrorMessage() const override;

    juce::int32 errorCode = 0;
    juce::File file;
    /** What exactly was wrong, in words for the user; empty when the code says it all. From
        the import: the path, ": " and the reason ("/a/b.wav: no format chunk"), shown in
        place of the path. From the audio check: the reason alone. */
    juce::String detail;
};
