#pragma once
// Drives the administrator lock's password prompts as a user would: waits for the next
// prompt in an overlay host, types into it and presses a button. Shared by the fixtures
// that run the real lock (its own tests and the General page's).
#include "widgets/AccessManager.h"
#include "widgets/ApplicationDialogs.h"
#include "widgets/Overlay.h"
#include "tests/gui_support/WindowDriving.h"

#include <gtest/gtest.h>

namespace kelvane::test
{
struct LockPromptDriving
{
    explicit LockPromptDriving (OverlayHost& host)
        : promptHost (host)
    {}

    /** The overlay's content on screen as T, or null. */
    template <typename T = kelvane::Dialog>
    T* shown() const
    {
        auto* current = promptHost.getCurrent();
        return current != nullptr && promptHost.isShowingOverlay() ? dynamic_cast<T*> (current->getContent()) : nullptr;
    }

    /** Waits for a password prompt other than the one answered last; its prompt text. */
    juce::String waitForPrompt()
    {
        EXPECT_TRUE (runUntil ([&] { auto* d = shown<kelvane::AdministratorDialog>(); return d != nullptr && d != lastAnswered; }));
        auto* d = shown<kelvane::AdministratorDialog>();
        return d != nullptr ? d->getPrompt().getText() : juce::String();
    }

    /** Types into the prompt on screen and presses the button of that result. */
    void answer (const juce::String& text, int result)
    {
        auto* d = shown<kelvane::AdministratorDialog>();
        ASSERT_NE (d, nullptr) << "no password prompt on screen";
        d->getTextEditor().setText (text, true);
        lastAnswered = d;

        for (auto* b : d->getButtons())
            if (b->getComponentID() == juce::String (result))
                return d->buttonClicked (b);

        FAIL() << "no button " << result;
    }

    /** As a user does it, in a prompt that is in a window on screen: replaces the field's
        text key by key (select all, then the characters) through the window, then clicks the
        button of that result. */
    void typeAndClick (const juce::String& text, int result)
    {
        auto* d = shown<kelvane::AdministratorDialog>();
        ASSERT_NE (d, nullptr) << "no password prompt on screen";
        auto& field = d->getTextEditor();
        if (! field.hasKeyboardFocus (true))
            click (field);
        ASSERT_TRUE (field.hasKeyboardFocus (true)) << "the field has no keyboard focus";
        pressKey (field, juce::KeyPress ('a', juce::ModifierKeys (juce::ModifierKeys::commandModifier), 0));
        for (auto c : text)
            pressKey (field, juce::KeyPress ((int) c, juce::ModifierKeys(), c));
        ASSERT_EQ (field.getText(), text);
        lastAnswered = d;

        for (auto* b : d->getButtons())
        {
            if (b->getComponentID() == juce::String (result))
            {
                // The field tells of its change through the message loop ("OK" follows it).
                ASSERT_TRUE (runUntil ([&] { return b->isEnabled(); })) << "button " << result << " stays off";
                return click (*b);
            }
        }

        FAIL() << "no button " << result;
    }

    /** Waits for the lock to finish its checks and show its posted dialogs, and for what
        those posted in turn. */
    static void settle (AccessManager& lock)
    {
        EXPECT_TRUE (runUntil ([&] { return ! lock.isBusy(); }, 10000));
        EXPECT_TRUE (flushMessages());
    }

    /** Sets the administrator password when none is set yet, answering both prompts. */
    void setPassword (AccessManager& lock, const juce::String& password)
    {
        int result = -1;
        lock.enterPasswordRoutine ([&] (bool ok) { result = ok ? 1 : 0; });
        waitForPrompt();
        answer (password, 1);
        waitForPrompt();
        answer (password, 1);
        ASSERT_TRUE (runUntil ([&] { return result != -1; }, 10000));
        ASSERT_EQ (result, 1);
    }

    OverlayHost& promptHost;
    kelvane::AdministratorDialog* lastAnswered = nullptr;
};
} // namespace kelvane::test
