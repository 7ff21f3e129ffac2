// The page "Scan & Normalize" over a real core: the rows of built-in and user profiles, the
// bindings of its numeric fields and switches, switching, creating and removing profiles, and
// the export and import of exchange files through a scripted file chooser.
#include "style/StyleConstants.h"
#include "core/settings/BuiltInProfiles.h"
#include "preferences/ProcessingPage.h"
#include "core/settings/ProfileExchangeFile.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace prefstest;
using namespace kelvane::test;
namespace style = kelvane::style;

namespace
{
// Names of built-in profiles and of the value whose row every built-in shows; tests look rows and
// combo box items up by these exact texts.
constexpr const char* ebu2011 = "EBU R128 (2011)";
constexpr const char* ebu2014 = "EBU R128 (2014)";
constexpr const char* integrated = "Integrated Loudness";
// Each of a built-in copy's five parameter rows gives three pending entries, and the two rows with
// a second editor (Integrated Loudness's tolerance, Max. True Peak's limiter) give one more each.
// The "Odd" test's 3 + 4 follows the same pattern: Max. True Peak without a limiter gives three,
// "Plain" with a tolerance gives four.
constexpr int pendingValuesOfABuiltInCopy = 17; // 4 + 4 + 3 + 3 + 3

// Reads the text of the dialog's protected `prompt` label. A derived class may form a pointer to a
// protected member of its base, and that pointer can then be applied to a base reference, so the
// dialog class itself needs no accessor.
juce::String promptOf (const kelvane::TextInputDialog& dialog)
{
    struct Access : kelvane::TextInputDialog
    {
        static juce::String read (const kelvane::TextInputDialog& d) { return (d.*(&Access::prompt)).getText(); }
    };
    return Access::read (dialog);
}

/** Delivers posted work, and waits for the page's looks at the disk (choosers' start folder,
    export target, the file written or read), which run on threads, and their answers. */
void settle()
{
    // Disk work comes first because its results arrive as posted messages. The expectation fails
    // the calling test if those threads do not finish, instead of hanging it.
    EXPECT_TRUE (kelvane::test::settleDiskCalls());
    // Then the message loop delivers what the disk threads and the page posted, for example a
    // dialog shown after a chooser returns.
    kelvane::test::runMessages (20);
}

/** What a user's committed edit of a field does. */
void type (IncrementValueEditor& editor, const juce::String& text)
{
    // A notifying setText is what the binder listens to, so the bound value is clamped and rounded
    // by the time this returns; tests read it without calling settle().
    editor.getLabel().setText (text, juce::sendNotification);
}

// Pairs each button's text with its component id, which is the result it gives, so one comparison
// checks labels, results and their order together.
juce::StringArray buttonTexts (const kelvane::Dialog& dialog)
{
    // Buttons are listed in the order getButtons() returns them, for example { "Cancel=0", "No=2",
    // "Yes=1" }.
    juce::StringArray texts;
    for (auto* b : dialog.getButtons())
        texts.add (b->getButtonText() + "=" + b->getComponentID());
    return texts;
}

struct ProcessingPageTest : PreferencesFixture
{
    // The page is built over the engine's core view and the fixture's host, so it is destroyed
    // first.
    void TearDown() override
    {
        page.reset();
        PreferencesFixture::TearDown();
    }

    DSPSettings& dsp() { return core().getDSPSettings(); }

    /** The page as the panel shows it (600 x 310), its file chooser scripted. */
    ProcessingPage& makePage()
    {
        // Assigning replaces any page made earlier in the same test, which is then destroyed with
        // its rows and bindings.
        page = std::make_unique<ProcessingPage> (engine->getCoreView(), host);
        page->setBounds (0, 0, 600, 310);
        // The scripted chooser logs "title:flags" for each call and hands out queued files in
        // order. When the queue is empty it returns an empty File, which the page treats as a
        // cancelled chooser (see ACancelledChooserDoesNothing).
        page->setFileChooser ([this] (const juce::String& title, int flags, const juce::File&) {
            chooserCalls.add (title + ":" + juce::String (flags));
            if (choices.empty())
                return juce::File();
            auto f = choices.front();
            choices.pop_front();
            return f;
        });
        return *page;
    }

    /** A user profile with the values of "EBU R128 (2011)". */
    void addUserProfile (const juce::String& name)
    {
        // The copy holds the stored values of "EBU R128 (2011)" under the new name and is appended
        // after the seven built-ins. ASSERT_TRUE here only leaves this helper, so callers go on
        // after a refused add.
        auto copy = ProcessingProfile::createCopy (*dsp().getProfile (ebu2011), name);
        ASSERT_TRUE (dsp().addProfile (copy, false, false));
    }

    // Looks a parameter row up by its name. On a miss it records a failure and hands back the
    // first row so the calling test can continue; this needs at least one row to exist.
    ProfileParameterRow& row (const juce::String& name)
    {
        for (auto* r : page->getParameterRows())
            if (r->getParameterName() == name)
                return *r;
        ADD_FAILURE() << "no row " << name;
        return *page->getParameterRows().front();
    }

    IncrementValueEditor& toleranceEditor (const juce::String& name)
    {
        // The tolerance column holds an IncrementValueEditor for rows with a tolerance, a limiter
        // checkbox for Max. True Peak, or nothing.
        auto* editor = dynamic_cast<IncrementValueEditor*> (row (name).getSecondEditor());
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    // Selects by item text with a synchronous notification, so the page has handled the change, or
    // started asking about it, when pick returns. A name not in the list selects nothing.
    void pick (const juce::String& profile)
    {
        auto& box = page->getProfilesComboBox();
        // Walks items by index and selects by id, because ids and indexes differ by one (item i
        // has id i + 1).
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i) == profile)
                box.setSelectedId (box.getItemId (i), juce::sendNotificationSync);
    }

    // Dialogs are shown through posted messages, so settle() runs before the host is asked. The
    // result is null when nothing was shown or the newest dialog is of another type.
    template <typename DialogType = kelvane::Dialog>
    DialogType* lastDialog()
    {
        // Returns only the newest dialog; tests that must see no new dialog compare
        // host.dialogs().size() instead.
        settle(); // posted dialogs
        auto dialogs = host.dialogs();
        return dialogs.empty() ? nullptr : dynamic_cast<DialogType*> (dialogs.back());
    }

    // Clicks the button whose component id equals the result, for example 0 for "Cancel" and 1 for
    // "Yes", "OK" or "Replace". The settle afterwards lets the page finish whatever the answer
    // posted, such as a follow-up dialog or a disk call.
    static void answer (kelvane::Dialog& dialog, int result)
    {
        for (auto* b : dialog.getButtons())
            if (b->getComponentID() == juce::String (result))
                b->triggerClick();
        settle();
    }

    static void enter (kelvane::TextInputDialog& dialog, const juce::String& text)
    {
        // Passing true makes the editor notify, the way typing does, which is what enables "OK".
        dialog.getTextEditor().setText (text, true);
        settle(); // the field tells the dialog, which enables "OK"
        ASSERT_TRUE (dialog.getOkButton()->isEnabled());
        // Result 1 is the "OK" button of a text input dialog.
        answer (dialog, 1);
    }

    /** The heading texts of the combo box list, each with the id of the item after it. */
    juce::StringArray headingsOfList()
    {
        juce::StringArray headings;
        juce::String pending;
        for (juce::PopupMenu::MenuItemIterator it (*page->getProfilesComboBox().getRootMenu()); it.next();)
        {
            auto& item = it.getItem();
            // The header text waits in `pending` until the next item, then is cleared so one
            // heading is never paired twice.
            if (item.isSectionHeader)
                pending = item.text;
            else if (pending.isNotEmpty())
            {
                headings.add (pending + " before " + juce::String (item.itemID));
                pending.clear();
            }
        }
        return headings;
    }

    // Turns the page's rows into text: "heading <text>" for headings, "columns" for column-name
    // rows and the parameter name otherwise. Rows of any other type are left out.
    juce::StringArray rowSummary()
    {
        juce::StringArray s;
        for (auto* r : page->getRows())
        {
            if (auto* h = dynamic_cast<ProfileHeadingRow*> (r))
                s.add ("heading " + h->getText());
            else if (dynamic_cast<ProfileColumnNameRow*> (r) != nullptr)
                s.add ("columns");
            else if (auto* p = dynamic_cast<ProfileParameterRow*> (r))
                s.add (p->getParameterName());
        }
        return s;
    }

    // ORs the chooser flags together so the expected "title:flags" string can be built the same
    // way the page passes them.
    static int flagsOf (std::initializer_list<int> flags)
    {
        int f = 0;
        for (auto x : flags)
            f |= x;
        return f;
    }

    // Owned here so TearDown can destroy it before the base fixture.
    std::unique_ptr<ProcessingPage> page;
    // One "title:flags" entry per chooser call, in call order.
    juce::StringArray chooserCalls;
    // Files the scripted chooser returns, oldest first; tests push one file before each export or
    // import they expect to complete.
    std::deque<juce::File> choices;
};

// Two groups, each a heading and a column-name row. The second heading comes after the second
// parameter row (Max. True Peak), as the shuffled and single-value profiles below also show.
const juce::StringArray nineRows { "heading thresholds for normalization and error indication", "columns", "Integrated Loudness",
                                   "Max. True Peak", "heading thresholds for error indication", "columns", "Max. Momentary",
                                   "Max. Short-Term", "Max. Loudness Range" };
} // namespace

//==============================================================================
TEST (LimitConstrainer, BelowMinGivesMinElseTheSmallerOfMaxAndTheNumberAndNaNPasses)
{
    // The range -60 to 10 used for Max. True Peak in these tests.
    const LimitConstrainer c (-60.0f, 10.0f);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float in, out;
    };
    // Values below -60 come back as -60 and values above 10 as 10, both ends included; -61 gives
    // -60, 10.01 gives 10, and the infinities give the ends on their side.
    for (auto k : { Case { -61.0f, -60.0f }, Case { -60.0f, -60.0f }, Case { -1.5f, -1.5f }, Case { 10.0f, 10.0f },
                    Case { 10.01f, 10.0f }, Case { -inf, -60.0f }, Case { inf, 10.0f } })
        EXPECT_EQ (c.constrain (k.in), k.out) << k.in;
    // NaN comes back as NaN, clamped to neither end.
    EXPECT_TRUE (std::isnan (c.constrain (std::numeric_limits<float>::quiet_NaN())));
}

//==============================================================================
// The binders on a profile value of their own, without the page.
struct ProfileBinding : ::testing::Test
{
    // A stand-alone value record: target -23.456 LUFS in -140 to 1, tolerance 1 LU in 0 to 10.
    ProfileBinding()
    {
        value = std::make_unique<ProcessingValue> ("Integrated Loudness", "", ProcessingValue::Value { -23.456f, "LUFS", -140.0f, 1.0f },
                                                   ProcessingValue::Value { 1.0f, "LU", 0.0f, 10.0f });
    }

    using FloatValue = quorix::SaveAndCancelableValue<float>;
    // Returns a cancelable float bound to one record through its getter and setter; each test
    // holds the result in a unique_ptr.
    static FloatValue* over (ProcessingValue::Value& record)
    {
        return new FloatValue ("v", new quorix::RemoteValue<float, ProcessingValue::Value> (&record, &ProcessingValue::Value::getValue, &ProcessingValue::Value::setValue));
    }

    // Components and the message manager need the GUI initialised for the life of each test.
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<ProcessingValue> value;
};

TEST_F (ProfileBinding, AStoredNumberIsShownRoundedAndClampedAndPendingAtOnce)
{
    // The editor built with false shows plain numbers; true adds a plus-minus sign.
    std::unique_ptr<FloatValue> target (over (value->getValue()));
    IncrementValueEditor editor (false);
    // The synchroniser is created with new and kept by no one; it goes away with whichever of
    // editor and value is destroyed first (see the last binding test).
    new IncrementValueEditorValueSyncronizer (editor, *target, new LimitConstrainer (-140.0f, 1.0f));

    // Two decimals: -23.456 is shown as "-23.46", and that rounded number is written back into the
    // bound value.
    EXPECT_EQ (editor.getText(), "-23.46");
    EXPECT_FLOAT_EQ (target->getValue(), -23.46f);
    // So the bound value differs from the record before the user touches anything; compare the
    // tolerance test, where 1.00 equals the stored 1 and nothing is pending.
    EXPECT_TRUE (target->hasChanged());                  // before any input
    EXPECT_FLOAT_EQ (value->getValue().value, -23.456f); // the profile is untouched until saved

    // Text that is no number reads as 0, inside the range.
    editor.getLabel().setText ("abc", juce::sendNotification);
    // Text that is no number reads as 0, and 0 lies inside -140 to 1, so it is kept.
    EXPECT_EQ (target->getValue(), 0.0f);
    EXPECT_EQ (editor.getText(), "0.00");

    // At the maximum a step up is clamped back.
    editor.updateText (juce::sendNotification, 1.0f);
    editor.getUpButton().triggerClick();
    // The step may be delivered through posted work, so it is settled before reading.
    settle();
    EXPECT_EQ (target->getValue(), 1.0f);
    EXPECT_EQ (editor.getText(), "1.00");
}

TEST_F (ProfileBinding, TheToleranceIsBoundedByItsOwnRangeAndSavesOnceAndUndoes)
{
    std::unique_ptr<FloatValue> tolerance (over (value->getTolerance()));
    IncrementValueEditor editor (true);
    const auto& range = value->getTolerance();
    // The constrainer takes the tolerance record's own range, 0 to 10, not the target's.
    new IncrementValueEditorValueSyncronizer (editor, *tolerance, new LimitConstrainer (range.min, range.max));
    EXPECT_EQ (editor.getText(), juce::String::fromUTF8 (style::plusMinusSignUtf8) + "1.00");
    EXPECT_FALSE (tolerance->hasChanged());

    // 25 is above the tolerance maximum 10, so both the value and the shown text become 10.
    editor.getLabel().setText (juce::String::fromUTF8 (style::plusMinusSignUtf8) + "25", juce::sendNotification);
    EXPECT_EQ (tolerance->getValue(), 10.0f);
    EXPECT_EQ (editor.getText(), juce::String::fromUTF8 (style::plusMinusSignUtf8) + "10.00");

    // Saving twice leaves one history entry: the second save has no new number to record.
    tolerance->save();
    tolerance->save();
    EXPECT_EQ (value->getTolerance().value, 10.0f);
    EXPECT_EQ (tolerance->getHistory().size(), 1);
    // Undo puts the stored 1 back and empties the history, while the field still holds 10, so the
    // value is pending again.
    tolerance->undoLastSave();
    EXPECT_EQ (value->getTolerance().value, 1.0f);
    EXPECT_TRUE (tolerance->getHistory().isEmpty());
    EXPECT_TRUE (tolerance->hasChanged()); // the saved number is pending again
}

TEST_F (ProfileBinding, AStoredNaNIsShownWithoutEndlessRoundTrips)
{
    // NaN compares unequal to everything, including itself, so the rounded number can never match
    // the record.
    value->getValue().value = std::numeric_limits<float>::quiet_NaN();
    std::unique_ptr<FloatValue> target (over (value->getValue()));
    IncrementValueEditor editor (false);
    new IncrementValueEditorValueSyncronizer (editor, *target, new LimitConstrainer (-140.0f, 1.0f));
    EXPECT_TRUE (target->hasChanged()); // never equal to the stored NaN
    // Typing still works after a NaN, and -20 is inside the range.
    type (editor, "-20");
    EXPECT_EQ (target->getValue(), -20.0f);
}

TEST_F (ProfileBinding, TheLimiterSwitchShowsAnyNonZeroAsOnAndStoresOneOrZero)
{
    // 0.5 is neither 0 nor 1; the unit "OnOff" is what makes this a switch.
    ProcessingValue limiter ("Use True Peak Limiter", "", ProcessingValue::Value { 0.5f, "OnOff", 0.0f, 1.0f });
    std::unique_ptr<FloatValue> state (over (limiter.getValue()));
    LabeledImageCheckBoxButton button ("Use True Peak Limiter", {});
    new quorix::ToogleButtonValueSyncronizer<float> (button, *state);
    // Any non-zero number shows as on.
    EXPECT_TRUE (button.getToggleState());

    button.triggerClick();
    settle();
    // Switching off stores 0, and switching back on stores 1, not the 0.5 it started from.
    EXPECT_EQ (state->getValue(), 0.0f);
    button.triggerClick();
    settle();
    EXPECT_EQ (state->getValue(), 1.0f);
}

TEST_F (ProfileBinding, WhicheverOfFieldAndValueGoesFirstTakesTheBinderWithIt)
{
    {
        // The editor is destroyed first here.
        std::unique_ptr<FloatValue> target (over (value->getValue()));
        auto editor = std::make_unique<IncrementValueEditor> (false);
        new IncrementValueEditorValueSyncronizer (*editor, *target, new LimitConstrainer (-140.0f, 1.0f));
        // The binder is the value's only listener while the editor lives, and it is gone once the
        // editor is destroyed.
        EXPECT_EQ (target->getNumListeners(), 1);
        editor.reset();
        EXPECT_EQ (target->getNumListeners(), 0);
        target->setValue (-10.0f); // nobody left to tell
    }
    {
        // Here the value is destroyed first, while the editor lives on.
        IncrementValueEditor editor (false);
        std::unique_ptr<FloatValue> target (over (value->getValue()));
        new IncrementValueEditorValueSyncronizer (editor, *target, new LimitConstrainer (-140.0f, 1.0f));
        target.reset();
        // With no binder left the typed text is not reformatted to "-5.00".
        type (editor, "-5"); // the editor has no binder left
        EXPECT_EQ (editor.getText(), "-5");
    }
}

//==============================================================================
TEST_F (ProcessingPageTest, ABuiltInProfileIsShownReadOnlyInNineRows)
{
    auto& p = makePage();
    // The page opens on the core's current profile, "EBU R128 (2011)" in a fresh core.
    EXPECT_EQ (p.getProfileName().getValue(), ebu2011);
    EXPECT_EQ (p.getProfilesLabel().getText(), "Profiles:");

    auto& box = p.getProfilesComboBox();
    // Seven built-ins, listed in the core's order, with ids one above their index.
    ASSERT_EQ (box.getNumItems(), 7);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (box.getItemText (i), dsp().getProfileAt (i)->name);
        EXPECT_EQ (box.getItemId (i), i + 1);
    }
    EXPECT_EQ (box.getText(), ebu2011);
    EXPECT_TRUE (headingsOfList().isEmpty()); // no user profiles, no "Custom Profiles"

    EXPECT_EQ (rowSummary(), nineRows);
    // On a built-in every control is disabled, and the editors are children of the page itself,
    // not of a row component.
    for (auto* r : p.getParameterRows())
    {
        EXPECT_FALSE (r->getScanSwitch().isEnabled()) << r->getParameterName();
        EXPECT_FALSE (r->getNormSwitch().isEnabled());
        EXPECT_FALSE (r->getValueEditor().isEnabled());
        if (r->getSecondEditor() != nullptr)
        {
            EXPECT_FALSE (r->getSecondEditor()->isEnabled());
        }
        EXPECT_EQ (r->getValueEditor().getParentComponent(), &p);
    }
    EXPECT_TRUE (p.getNewProfileButton().isEnabled());
    EXPECT_FALSE (p.getRemoveProfileButton().isEnabled());
    EXPECT_TRUE (p.getImportButton().isEnabled());
    EXPECT_FALSE (p.getExportButton().isEnabled());

    auto& loudness = row (integrated);
    // The switches still exist and are parented to the page, only hidden.
    EXPECT_FALSE (loudness.getScanSwitch().isVisible()); // always measured: no switches
    EXPECT_EQ (loudness.getScanSwitch().getParentComponent(), &p);
    EXPECT_EQ (loudness.getValueEditor().getText(), "-23.00");
    EXPECT_EQ (loudness.getUnitLabel().getText(), "LUFS");
    EXPECT_EQ (loudness.getUnitLabel().getName(), "Integrated Loudness:LUFS");
    EXPECT_TRUE (toleranceEditor (integrated).isPlusMinus());
    ASSERT_NE (loudness.getToleranceUnitLabel(), nullptr);
    EXPECT_EQ (loudness.getToleranceUnitLabel()->getText(), "LU");

    // Max. True Peak's second column holds the limiter switch, taken from the profile's "Use True
    // Peak Limiter" value, and it has no tolerance unit label.
    auto* limiter = dynamic_cast<LabeledImageCheckBoxButton*> (row ("Max. True Peak").getSecondEditor());
    ASSERT_NE (limiter, nullptr);
    EXPECT_EQ (limiter->getDescriptionLabel().getText(), "Use True Peak Limiter");
    EXPECT_TRUE (limiter->getToggleState());
    EXPECT_EQ (row ("Max. True Peak").getToleranceUnitLabel(), nullptr);
    EXPECT_EQ (row ("Max. Loudness Range").getSecondEditor(), nullptr); // an empty tolerance record

    // Every entry is in step with the stored values, so the page reports no change.
    EXPECT_EQ (p.getEntries().size(), pendingValuesOfABuiltInCopy);
    EXPECT_FALSE (p.hasChanged());
}

TEST_F (ProcessingPageTest, EveryBuiltInProfileIsShownWithoutAPendingChange)
{
    // Otherwise moving on from a read-only profile would ask to save changes to it.
    auto& p = makePage();
    // Each of the seven built-ins is picked in turn; none may leave an entry pending.
    for (int i = 0; i < 7; ++i)
    {
        const auto name = dsp().getProfileAt (i)->name;
        pick (name);
        EXPECT_EQ (p.getProfileName().getValue(), name);
        EXPECT_EQ (rowSummary(), nineRows) << name;
        for (auto* e : p.getEntries())
            EXPECT_FALSE (e->hasChanged()) << name;
    }
    // No question about saving was raised by any of the switches.
    EXPECT_FALSE (p.isAskingToSwitchProfile());
}

TEST_F (ProcessingPageTest, AUserCopyIsEditableAndTakesTheStoredNotThePendingValues)
{
    auto& p = makePage();
    p.getNewProfileButton().triggerClick();
    // "+" asks for a name before copying the shown profile.
    auto* prompt = lastDialog<kelvane::TextInputDialog>();
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (promptOf (*prompt), "Enter profile name");
    enter (*prompt, "Mine");

    // The copy is appended as the eighth profile, after the built-ins.
    ASSERT_EQ (dsp().getNumProfiles(), 8);
    auto* mine = dsp().getProfileAt (7);
    EXPECT_EQ (mine->name, "Mine");
    EXPECT_FALSE (mine->isStandardProfile);
    EXPECT_TRUE (mine->isRemovable);
    // The core's current profile changes only on save; the page shows the new copy at once and so
    // reports a change.
    EXPECT_EQ (dsp().getCurrentProfileName(), ebu2011); // chosen only when applied
    EXPECT_EQ (p.getProfileName().getValue(), "Mine");
    EXPECT_TRUE (p.hasChanged());
    EXPECT_EQ (p.getProfilesComboBox().getText(), "Mine");
    // User profiles are listed under a "Custom Profiles" heading, which starts at the first user
    // item, id 8.
    EXPECT_EQ (headingsOfList(), juce::StringArray ("Custom Profiles before 8"));

    EXPECT_EQ (rowSummary(), nineRows);
    for (auto* r : p.getParameterRows())
    {
        EXPECT_TRUE (r->getValueEditor().isEnabled()) << r->getParameterName();
        EXPECT_TRUE (r->getNormSwitch().isEnabled());
    }
    // The tolerance editor of a user profile is enabled and shows the plus-minus sign.
    EXPECT_TRUE (toleranceEditor (integrated).isEnabled());
    EXPECT_TRUE (toleranceEditor (integrated).getText().startsWith (juce::String::fromUTF8 (style::plusMinusSignUtf8)));
    EXPECT_TRUE (p.getRemoveProfileButton().isEnabled());
    EXPECT_TRUE (p.getExportButton().isEnabled());

    // A pending edit of "Mine" is not what a copy of it gets.
    type (row (integrated).getValueEditor(), "-16");
    EXPECT_EQ (row (integrated).getTargetValue().getValue(), -16.0f);
    p.getNewProfileButton().triggerClick();
    enter (*lastDialog<kelvane::TextInputDialog>(), "Copy of mine");
    // The second copy takes the stored -23 of "Mine", not the pending -16, and "Mine" itself still
    // stores -23.
    EXPECT_EQ (dsp().getProfile ("Copy of mine")->findValue (integrated)->getValue().value, -23.0f);
    EXPECT_EQ (mine->findValue (integrated)->getValue().value, -23.0f);

    // Applying makes the choice current.
    p.save();
    // Saving makes the profile shown on the page current in the core and clears the page's change.
    EXPECT_EQ (dsp().getCurrentProfileName(), "Copy of mine");
    EXPECT_FALSE (p.hasChanged());
}

TEST_F (ProcessingPageTest, ANewProfileUnderAnExistingNameIsRefusedButCaseMatters)
{
    auto& p = makePage();
    p.getNewProfileButton().triggerClick();
    // "EBU R128 (2014)" already exists, so the copy is refused with a message and the count stays
    // 7.
    enter (*lastDialog<kelvane::TextInputDialog>(), ebu2014);
    auto* refusal = lastDialog();
    ASSERT_NE (refusal, nullptr);
    EXPECT_EQ (titleOf (*refusal), "Copy profile");
    EXPECT_EQ (messageOf (*refusal), "Profile with the same name already exists. Choose a different name.");
    EXPECT_EQ (refusal->getKind(), 2);
    EXPECT_EQ (dsp().getNumProfiles(), 7);

    p.getNewProfileButton().triggerClick();
    // Names are compared case-sensitively, so the lower-case name is accepted as an eighth
    // profile.
    enter (*lastDialog<kelvane::TextInputDialog>(), "ebu r128 (2014)");
    EXPECT_EQ (dsp().getNumProfiles(), 8);

    // "Cancel" adds nothing.
    p.getNewProfileButton().triggerClick();
    auto* prompt = lastDialog<kelvane::TextInputDialog>();
    // The name is typed but the dialog is answered with "Cancel" (0), so nothing is added.
    prompt->getTextEditor().setText ("Other", true);
    settle();
    answer (*prompt, 0);
    EXPECT_EQ (dsp().getNumProfiles(), 8);
}

TEST_F (ProcessingPageTest, SwitchingWithAnUnsavedRowValueAsksFirst)
{
    addUserProfile ("A");
    dsp().setCurrentProfileName ("A");
    auto& p = makePage();
    type (row (integrated).getValueEditor(), "-20");
    // Kept to show that the rows are not rebuilt while the question is open.
    auto* rowsBefore = &row (integrated);

    // Moving away from "A" with -20 pending asks whether to save first.
    pick (ebu2014);
    auto* question = lastDialog();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (titleOf (*question), "Change preset");
    EXPECT_EQ (messageOf (*question), "Save changes to current preset?");
    EXPECT_EQ (question->getKind(), 1);
    EXPECT_EQ (buttonTexts (*question), juce::StringArray ({ "Cancel=0", "No=2", "Yes=1" }));
    // The page keeps showing "A" and its rows until the question is answered.
    EXPECT_EQ (p.getProfileName().getValue(), "A"); // held while asking
    EXPECT_EQ (&row (integrated), rowsBefore);

    // "Cancel": the combo box shows the choice again, nothing else changes.
    answer (*question, 0);
    EXPECT_EQ (p.getProfilesComboBox().getText(), "A");
    EXPECT_EQ (p.getProfileName().getValue(), "A");
    EXPECT_EQ (&row (integrated), rowsBefore);
    EXPECT_EQ (row (integrated).getTargetValue().getValue(), -20.0f);
    EXPECT_FALSE (p.isAskingToSwitchProfile());

    // Picking again after "Cancel" asks again; "No" drops the edit and switches.
    pick (ebu2014);
    // "No" (2) drops the pending -20, leaves "A" storing -23 and shows the read-only 2014 profile.
    answer (*lastDialog(), 2);
    EXPECT_EQ (p.getProfileName().getValue(), ebu2014);
    EXPECT_EQ (dsp().getProfile ("A")->findValue (integrated)->getValue().value, -23.0f);
    EXPECT_FALSE (row (integrated).getValueEditor().isEnabled());

    // Without an unsaved row value the switch is immediate; "Yes" saves into the old profile.
    pick ("A");
    EXPECT_EQ (p.getProfileName().getValue(), "A");
    type (row (integrated).getValueEditor(), "-18");
    const auto dialogsBefore = host.dialogs().size();
    pick (ebu2014);
    // Exactly one new dialog: the question about the -18 pending on "A".
    ASSERT_EQ (host.dialogs().size(), dialogsBefore + 1);
    // "Yes" (1) saves -18 into "A" before showing the 2014 profile.
    answer (*lastDialog(), 1);
    EXPECT_EQ (dsp().getProfile ("A")->findValue (integrated)->getValue().value, -18.0f);
    EXPECT_EQ (p.getProfileName().getValue(), ebu2014);
    EXPECT_EQ (p.getProfilesComboBox().getText(), ebu2014);
}

TEST_F (ProcessingPageTest, AQuestionThatGoesUnansweredDoesNotFreezeTheChoice)
{
    addUserProfile ("A");
    dsp().setCurrentProfileName ("A");
    auto& p = makePage();
    type (row (integrated).getValueEditor(), "-20");
    pick (ebu2014);
    ASSERT_TRUE (p.isAskingToSwitchProfile());
    // Clearing the shown dialogs stands for another dialog taking the question's place; the page
    // must stop waiting for an answer, or every later pick would be held back.
    host.shown.clear(); // the dialog is replaced without an answer
    EXPECT_FALSE (p.isAskingToSwitchProfile());
}

TEST_F (ProcessingPageTest, RebuildingTwiceKeepsOneEntryPerValue)
{
    addUserProfile ("A");
    dsp().setCurrentProfileName ("A");
    auto& p = makePage();
    // Counted before rebuilding, to check that rebuilding removes the old row components and does
    // not pile up new ones.
    const int children = p.getNumChildComponents();
    p.rebuildRows();
    p.rebuildRows();
    EXPECT_EQ (rowSummary(), nineRows);
    EXPECT_EQ (p.getEntries().size(), pendingValuesOfABuiltInCopy);
    for (auto* e : p.getEntries())
        EXPECT_EQ (std::count (p.getEntries().begin(), p.getEntries().end(), e), 1);
    EXPECT_EQ (p.getNumChildComponents(), children);
    // Seven built-ins plus "A"; the combo box is refilled, not appended to.
    EXPECT_EQ (p.getProfilesComboBox().getNumItems(), 8);
}

TEST_F (ProcessingPageTest, ProfilesInAnotherOrderGetOneSecondHeadingAfterTheSecondRow)
{
    auto shuffled = std::make_unique<ProcessingProfile> ("Shuffled", "", false, true);
    // Four values of the 2011 profile in another order; the limiter value does not become a row of
    // its own.
    for (auto* name : { "Max. Loudness Range", "Use True Peak Limiter", "Max. Momentary", "Integrated Loudness" })
        shuffled->values.add (dsp().getProfile (ebu2011)->findValue (name)->clone().release());
    ASSERT_TRUE (dsp().addProfile (shuffled, false, false));
    dsp().setCurrentProfileName ("Shuffled");
    makePage();
    // Rows follow the profile's order, and the second heading still comes after the second
    // parameter row, whatever its name.
    EXPECT_EQ (rowSummary(), juce::StringArray ({ "heading thresholds for normalization and error indication", "columns", "Max. Loudness Range", "Max. Momentary", "heading thresholds for error indication", "columns", "Integrated Loudness" }));
}

TEST_F (ProcessingPageTest, RowsFollowTheRecordsOfUnusualProfiles)
{
    using V = ProcessingValue::Value;
    auto odd = std::make_unique<ProcessingProfile> ("Odd", "", false, true);
    // "Ignore Heads" and "Some Switch" get no rows (see the summary below), and Max. True Peak has
    // no limiter value to show.
    odd->values.add (new ProcessingValue ("Ignore Heads", "", V { 1.0f, "s", 0.0f, 1000.0f }));
    odd->values.add (new ProcessingValue ("Max. True Peak", "", V { -1.0f, "dBTP", -60.0f, 10.0f })); // no limiter value
    odd->values.add (new ProcessingValue ("Some Switch", "", V { 1.0f, "OnOff", 0.0f, 1.0f }));
    // "Plain" has an empty unit and a tolerance record whose range is 0 to 0 but whose unit is
    // "LU".
    odd->values.add (new ProcessingValue ("Plain", "", V { 2.0f, "", 0.0f, 5.0f }, V { 0.0f, "LU", 0.0f, 0.0f }));
    ASSERT_TRUE (dsp().addProfile (odd, false, false));
    auto single = std::make_unique<ProcessingProfile> ("Single", "", false, true);
    single->values.add (dsp().getProfile (ebu2011)->findValue ("Max. Momentary")->clone().release());
    ASSERT_TRUE (dsp().addProfile (single, false, false));
    dsp().setCurrentProfileName ("Odd");

    auto& p = makePage();
    // Only Max. True Peak and "Plain" become rows; the second heading follows them with no rows
    // under it.
    EXPECT_EQ (rowSummary(), juce::StringArray ({ "heading thresholds for normalization and error indication", "columns", "Max. True Peak", "Plain", "heading thresholds for error indication", "columns" }));

    // Without a limiter value and with an empty tolerance record: nothing in the tolerance column.
    EXPECT_EQ (row ("Max. True Peak").getSecondEditor(), nullptr);
    EXPECT_EQ (row ("Max. True Peak").getToleranceUnitLabel(), nullptr);
    EXPECT_EQ (row ("Max. True Peak").getSecondValue(), nullptr);

    // A tolerance of 0 with a unit is a tolerance; an empty unit stays empty.
    EXPECT_TRUE (toleranceEditor ("Plain").isPlusMinus());
    ASSERT_NE (row ("Plain").getToleranceUnitLabel(), nullptr);
    EXPECT_EQ (row ("Plain").getToleranceUnitLabel()->getText(), "LU");
    EXPECT_EQ (row ("Plain").getUnitLabel().getText(), "");
    EXPECT_EQ (row ("Plain").getUnitLabel().getName(), "Plain:");
    // Three entries for Max. True Peak without a second editor and four for "Plain" with its
    // tolerance.
    EXPECT_EQ (p.getEntries().size(), 3 + 4);
    EXPECT_FALSE (p.hasChanged());

    // Fewer than two rows: no second heading.
    pick ("Single");
    // With a single parameter row no second heading is added, and three entries remain.
    EXPECT_EQ (rowSummary(), juce::StringArray ({ "heading thresholds for normalization and error indication", "columns", "Max. Momentary" }));
    EXPECT_EQ (p.getEntries().size(), 3);
}

TEST_F (ProcessingPageTest, RemovingAProfileThatIsNotCurrentLeavesTheCurrentOne)
{
    addUserProfile ("A");
    addUserProfile ("B");
    dsp().setCurrentProfileName ("A");
    auto& p = makePage();
    // "A" has nothing pending, so picking "B" happens at once while "A" stays current.
    pick ("B");

    p.getRemoveProfileButton().triggerClick();
    auto* question = lastDialog();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (titleOf (*question), "Removing profile");
    EXPECT_EQ (messageOf (*question), "Are you sure you want to remove preset B?");
    EXPECT_EQ (buttonTexts (*question), juce::StringArray ({ "Cancel=0", "Yes=1" }));
    // "Cancel" keeps all nine profiles.
    answer (*question, 0);
    EXPECT_EQ (dsp().getNumProfiles(), 9);

    p.getRemoveProfileButton().triggerClick();
    // Removing the shown profile "B", which is not current, brings the page back to the current
    // "A" with nothing pending.
    answer (*lastDialog(), 1);
    EXPECT_EQ (dsp().getProfile ("B"), nullptr);
    EXPECT_EQ (dsp().getCurrentProfileName(), "A");
    EXPECT_EQ (p.getProfileName().getValue(), "A");
    EXPECT_EQ (p.getProfilesComboBox().getText(), "A");
    EXPECT_FALSE (p.hasChanged());

    // The current profile hands over to the one before it; the choice cannot go back.
    p.getRemoveProfileButton().triggerClick();
    answer (*lastDialog(), 1);
    EXPECT_EQ (dsp().getProfile ("A"), nullptr);
    EXPECT_EQ (dsp().getCurrentProfileName(), dsp().getProfileAt (6)->name);
    EXPECT_EQ (p.getProfileName().getValue(), dsp().getCurrentProfileName());
    // The page's name history is emptied, so undo cannot bring back the removed profile.
    EXPECT_TRUE (p.getProfileName().getHistory().isEmpty());
    EXPECT_FALSE (p.getRemoveProfileButton().isEnabled()); // a built-in profile is shown
    EXPECT_TRUE (headingsOfList().isEmpty());
}

TEST_F (ProcessingPageTest, LaysOutTheTopLineAndTheRows)
{
    addUserProfile ("A");
    dsp().setCurrentProfileName ("A");
    auto& p = makePage();
    // The top line starts 37 pixels from the left and 12 from the top; the label takes 70 and the
    // combo box starts at 37 + 70 = 107.
    EXPECT_EQ (p.getProfilesLabel().getBounds(), juce::Rectangle<int> (37, 12, 70, 20));
    EXPECT_EQ (p.getProfilesComboBox().getBounds(), juce::Rectangle<int> (107, 12, 200, 20));
    const int h = lookAndFeel->getDialogButtonHeight (p.getNewProfileButton());
    // Buttons follow 10 pixels apart and are centred in the 20-pixel line: for h = 16 the button
    // would start at y = 12 + 2 = 14.
    EXPECT_EQ (p.getNewProfileButton().getBounds(), juce::Rectangle<int> (317, 12 + (20 - h) / 2, 20, h));
    EXPECT_EQ (p.getRemoveProfileButton().getX(), 347);
    // Remove ends at 347 + 20 = 367, so import starts at 377 and, being 60 wide, ends at 437;
    // export then starts at 447.
    EXPECT_EQ (p.getImportButton().getBounds().withY (0), juce::Rectangle<int> (377, 0, 60, h));
    EXPECT_EQ (p.getExportButton().getX(), 447);

    // Nine rows of 21 in 256 pixels: 8 between them.
    auto* firstHeading = dynamic_cast<juce::Component*> (p.getRows()[0]);
    // Rows start 10 below the top line (12 + 20 + 10 = 42) and take the page width less 37 on each
    // side: 600 - 74 = 526.
    EXPECT_EQ (firstHeading->getBounds(), juce::Rectangle<int> (37, 42, 526, 21));
    // Each row is 21 high with 8 pixels below it, so rows start 29 apart: the second at 42 + 29 =
    // 71.
    EXPECT_EQ (dynamic_cast<juce::Component*> (p.getRows()[1])->getY(), 71);
    // Max. Loudness Range is the ninth row, index 8: 42 + 8 * 29 = 274.
    EXPECT_EQ (row ("Max. Loudness Range").getValueEditor().getY(), 42 + 8 * 29);

    // A row 850 wide: columns of 100 per unit.
    auto& loudness = row (integrated);
    // At 850 wide the columns are laid out with 12-pixel gaps: name 100 + 225 = 325, value from
    // 337 to 512, unit from 524 to 624.
    loudness.setRowBounds ({ 0, 0, 850, 21 });
    EXPECT_EQ (loudness.getScanSwitch().getBounds(), juce::Rectangle<int> (0, 0, 25, 21));
    EXPECT_EQ (loudness.getNormSwitch().getX(), 50);
    EXPECT_EQ (loudness.getNameLabel().getBounds(), juce::Rectangle<int> (100, 0, 225, 21));
    EXPECT_EQ (loudness.getValueEditor().getBounds(), juce::Rectangle<int> (337, 0, 175, 21));
    EXPECT_EQ (loudness.getUnitLabel().getBounds(), juce::Rectangle<int> (524, 0, 100, 21));
    // The tolerance editor ends at 788 and its unit label takes the last 50 from 800, after
    // another 12-pixel gap.
    EXPECT_EQ (loudness.getSecondEditor()->getBounds(), juce::Rectangle<int> (624, 0, 164, 21));
    EXPECT_EQ (loudness.getToleranceUnitLabel()->getBounds(), juce::Rectangle<int> (800, 0, 50, 21));
    auto& peak = row ("Max. True Peak");
    peak.setRowBounds ({ 0, 0, 850, 21 });
    // Without a tolerance unit label the limiter switch reaches 850 - 12 = 838, so it is 214 wide.
    EXPECT_EQ (peak.getSecondEditor()->getBounds(), juce::Rectangle<int> (624, 0, 214, 21));

    // Too narrow a page gives zero widths, never negative ones.
    p.setBounds (0, 0, 60, 10);
    for (auto* c : p.getChildren())
        EXPECT_GE (c->getWidth(), 0);
    EXPECT_EQ (firstHeading->getWidth(), 0);
}

TEST_F (ProcessingPageTest, HeadingsAreCentredBetweenRulesAndColumnsAreNamed)
{
    ProfileHeadingRow heading (ProfileEditorRows::secondHeadingText);
    heading.setRowBounds ({ 0, 0, 526, 21 });
    const auto image = renderComponent (heading);
    const auto font = style::fontForTextStyle (style::textLight14LightGrey);
    // The rule is drawn one pixel below the point half the font's ascent above the row's bottom.
    const int ruleY = juce::roundToInt (21 - 0.5f * font.getAscent()) + 1;
    EXPECT_TRUE (coloursNear (pixelAt (image, 2, ruleY), style::tabRowColour));
    EXPECT_TRUE (coloursNear (pixelAt (image, 523, ruleY), style::tabRowColour));
    // The top line is checked for emptiness only when the rule lies more than 10 pixels down;
    // otherwise the rectangle has no height.
    EXPECT_TRUE (isClear (image, { 0, 0, 526, ruleY - 10 > 0 ? 1 : 0 }));
    const int textWidth = (int) std::ceil (font.getStringWidthFloat (ProfileEditorRows::secondHeadingText));
    // The heading text is centred in the 526-pixel row.
    const int textLeft = (526 - textWidth) / 2;
    // The rule stops short of the text, leaving the 8 pixels before it clear.
    EXPECT_TRUE (isClear (image, { textLeft - 9, ruleY, 8, 1 })); // the space before the text
    // More than 30 opaque pixels where the text is centred show that it was drawn.
    EXPECT_GT (countPixels (image, { textLeft, 0, textWidth, 21 }, [] (juce::Colour c) { return c.getAlpha() > 100; }), 30);

    ProfileColumnNameRow columns;
    columns.setRowBounds ({ 0, 0, 526, 21 });
    const auto captions = renderComponent (columns);
    // Captions are placed in ninths of the width: u = 526 / 9 = 58.
    const int u = 526 / 9;
    // "In" is sought in the first quarter unit (0 to 14), "Out" from u / 2 - 2 = 27 over 20
    // pixels.
    EXPECT_GT (countPixels (captions, { 0, 0, u / 4, 21 }, [] (juce::Colour c) { return c.getAlpha() > 100; }), 5);      // "In"
    EXPECT_GT (countPixels (captions, { u / 2 - 2, 0, 20, 21 }, [] (juce::Colour c) { return c.getAlpha() > 100; }), 5); // "Out"
}

//==============================================================================
struct RunningProcessingPage : WithHeldWorkers<ProcessingPageTest>
{
};

TEST_F (RunningProcessingPage, IsLockedDuringAUserRunWithItsButtonsUntilTheNextRebuild)
{
    addUserProfile ("A");
    dsp().setCurrentProfileName ("A");
    // A short input file is imported as a drop would list it, then a user run is started while the
    // fixture holds its workers back.
    const auto input = coretest::writeWav (dir.getChildFile ("in.wav"), 0.2);
    ASSERT_EQ (kelvane::test::fileSystemGuard::asSetUp ("the job listed before the run, as a drop's import would list it", [&] { return core().importFiles (input, true, false); }).getErrorCode(), 0);
    core().startProcessing (true);

    auto& p = makePage();
    // The page opens disabled, and every profile button with it, while the run holds the core.
    EXPECT_FALSE (p.isEnabled());
    for (auto* b : { &p.getNewProfileButton(), &p.getRemoveProfileButton(), &p.getImportButton(), &p.getExportButton() })
        EXPECT_FALSE (b->isEnabled()) << b->getButtonText();

    // Letting the workers go ends the run; refreshRunLock is polled until the page is enabled
    // again.
    release = true;
    ASSERT_TRUE (runUntil ([&] {
        p.refreshRunLock();
        return p.isEnabled();
    },
                           10000));
    // The buttons stay disabled after the lock lifts and are re-enabled only by the next rebuild.
    EXPECT_FALSE (p.getNewProfileButton().isEnabled()); // until the next rebuild
    p.rebuildRows();
    EXPECT_TRUE (p.getNewProfileButton().isEnabled());
    EXPECT_TRUE (p.getExportButton().isEnabled());
}

//==============================================================================
// Export and import through the page.
struct ProfileFilesOnThePage : ProcessingPageTest
{
    /** "A" is shown with a pending target of -20 while "EBU R128 (2011)" stays current. */
    ProcessingPage& pageWithPendingEdit()
    {
        // "A" has nothing pending when picked, so the switch happens at once, and "EBU R128
        // (2011)" stays current in the core.
        addUserProfile ("A");
        auto& p = makePage();
        pick ("A");
        type (row (integrated).getValueEditor(), "-20");
        return p;
    }

    // Export, a failed export and a cancelled chooser must leave the core, the pending -20 and
    // both undo histories as they found them.
    void expectSettingsUntouched (ProcessingPage& p)
    {
        EXPECT_EQ (dsp().getCurrentProfileName(), ebu2011);
        EXPECT_EQ (dsp().getProfile ("A")->findValue (integrated)->getValue().value, -23.0f);
        EXPECT_EQ (row (integrated).getTargetValue().getValue(), -20.0f); // still pending
        EXPECT_EQ (p.getProfileName().getValue(), "A");
        EXPECT_TRUE (p.getProfileName().getHistory().isEmpty());
        EXPECT_TRUE (row (integrated).getTargetValue().getHistory().isEmpty());
        EXPECT_TRUE (p.hasChanged());
    }

    juce::File exchangeFile (const juce::String& fileName, const juce::String& storedName)
    {
        // A copy of the 2014 profile under storedName, so tests can tell the file's name from the
        // name stored inside it.
        auto profile = ProcessingProfile::createCopy (*dsp().getProfile (ebu2014), storedName);
        auto f = dir.getChildFile (fileName);
        EXPECT_TRUE (kelvane::test::fileSystemGuard::asSetUp ("the exchange file the test offers to the chooser", [&] { return writeProfileFile (*profile, f); }));
        // The path the profile was actually written to, for example with "Flagged" written as
        // "Flagged.kelvaneProfile".
        return ProfileExchangeFile::getTargetFile (f);
    }

    void expectImportRefused (int profilesBefore)
    {
        // The newest dialog must be the import failure; profile count and current profile stay as
        // given.
        auto* failure = lastDialog();
        ASSERT_NE (failure, nullptr);
        EXPECT_EQ (titleOf (*failure), "Import preset");
        EXPECT_EQ (messageOf (*failure), "Could not import preset.");
        EXPECT_EQ (failure->getKind(), 2);
        EXPECT_EQ (dsp().getNumProfiles(), profilesBefore);
        EXPECT_EQ (dsp().getCurrentProfileName(), ebu2011);
    }
};

TEST_F (ProfileFilesOnThePage, ExportWritesThePendingProfileUnderTheReplacedExtensionAndRestoresTheSettings)
{
    auto& p = pageWithPendingEdit();
    // The extension ".txt" is replaced, so the file is written as "a.kelvaneProfile".
    choices.push_back (dir.getChildFile ("a.txt"));
    p.getExportButton().triggerClick();
    settle();

    using FB = juce::FileBrowserComponent;
    // Export opens one save chooser with overwrite warnings on.
    EXPECT_EQ (chooserCalls, juce::StringArray ("Save as...:" + juce::String (flagsOf ({ FB::saveMode, FB::canSelectFiles, FB::warnAboutOverwriting }))));
    EXPECT_FALSE (dir.getChildFile ("a.txt").exists());
    auto written = kelvane::test::fileSystemGuard::asSetUp ("the test reads back what the export wrote", [&] { return readProfileFile (dir.getChildFile ("a.kelvaneProfile"), {}); });
    ASSERT_NE (written, nullptr);
    EXPECT_EQ (written->name, "A");
    // The file holds the pending -20 while "A" still stores -23, so export writes the values shown
    // on the page.
    EXPECT_EQ (written->findValue (integrated)->getValue().value, -20.0f);
    EXPECT_TRUE (host.dialogs().empty());
    expectSettingsUntouched (p);
}

TEST_F (ProfileFilesOnThePage, ExportAfterAnApplyKeepsTheAppliedValues)
{
    auto& p = pageWithPendingEdit();
    // After the save "A" is current with -20, so the export writes what is already stored.
    p.save(); // Apply: "A" current with -20
    choices.push_back (dir.getChildFile ("applied"));
    p.getExportButton().triggerClick();
    settle();
    EXPECT_EQ (dsp().getCurrentProfileName(), "A");
    EXPECT_EQ (dsp().getProfile ("A")->findValue (integrated)->getValue().value, -20.0f);
    const auto applied = kelvane::test::fileSystemGuard::asSetUp ("the test reads back what the export wrote", [&] { return readProfileFile (dir.getChildFile ("applied.kelvaneProfile"), {}); });
    ASSERT_NE (applied, nullptr);
    EXPECT_EQ (applied->findValue (integrated)->getValue().value, -20.0f);
    // The export added nothing to the history, so the save is still the step that undo takes back.
    p.undoLastSave(); // the Apply itself can still be undone
    EXPECT_EQ (dsp().getCurrentProfileName(), ebu2011);
}

TEST_F (ProfileFilesOnThePage, AFileReachedThroughTheReplacedExtensionIsAskedAboutAgain)
{
    auto& p = pageWithPendingEdit();
    const auto target = dir.getChildFile ("b.kelvaneProfile");
    // A file already sits under the name the export will end up using.
    ASSERT_TRUE (target.replaceWithText ("older file"));

    choices.push_back (dir.getChildFile ("b.txt"));
    // The chooser warned about "b.txt", not about "b.kelvaneProfile", so the page asks before
    // overwriting.
    p.getExportButton().triggerClick();
    auto* question = lastDialog();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (titleOf (*question), "Export preset");
    EXPECT_TRUE (messageOf (*question).contains ("b.kelvaneProfile"));
    EXPECT_EQ (buttonTexts (*question), juce::StringArray ({ "Cancel=0", "Replace=1" }));
    // "Cancel" leaves the older file as it was.
    answer (*question, 0);
    EXPECT_EQ (target.loadFileAsString(), "older file");

    choices.push_back (dir.getChildFile ("b.txt"));
    p.getExportButton().triggerClick();
    // "Replace" (1) writes over it, and the pending state is still restored afterwards.
    answer (*lastDialog(), 1);
    ASSERT_NE (kelvane::test::fileSystemGuard::asSetUp ("the test reads back what the export wrote", [&] { return readProfileFile (target, {}); }), nullptr);
    expectSettingsUntouched (p);

    // A name typed with the extension was already asked about by the chooser.
    const auto dialogsBefore = host.dialogs().size();
    // Choosing the final name itself means the chooser's own warning already covered it, so no
    // second question comes.
    choices.push_back (target);
    p.getExportButton().triggerClick();
    settle();
    EXPECT_EQ (host.dialogs().size(), dialogsBefore);
}

TEST_F (ProfileFilesOnThePage, AnUnwritableTargetIsReportedAndTheSettingsAreRestored)
{
    auto& p = pageWithPendingEdit();
    const auto notAFolder = dir.getChildFile ("file");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));
    // The target's parent is a regular file, so the write cannot succeed.
    choices.push_back (notAFolder.getChildFile ("x.kelvaneProfile"));
    p.getExportButton().triggerClick();
    auto* failure = lastDialog();
    ASSERT_NE (failure, nullptr);
    EXPECT_EQ (titleOf (*failure), "Export preset");
    EXPECT_EQ (messageOf (*failure), "Could not export preset.");
    EXPECT_EQ (failure->getKind(), 2);
    expectSettingsUntouched (p);
}

TEST_F (ProfileFilesOnThePage, AFileNamedLoudHoldingQuietImportsAsLoudAndBecomesCurrent)
{
    auto& p = makePage();
    // The file is named "Loud" but stores the name "Quiet".
    const auto file = exchangeFile ("Loud.kelvaneProfile", "Quiet");
    choices.push_back (file);
    p.getImportButton().triggerClick();
    settle();

    using FB = juce::FileBrowserComponent;
    EXPECT_EQ (chooserCalls, juce::StringArray ("Open...:" + juce::String (flagsOf ({ FB::openMode, FB::canSelectFiles }))));
    // The file's name wins over the stored name, and the imported profile becomes current and is
    // shown with nothing pending.
    EXPECT_EQ (dsp().getProfile ("Quiet"), nullptr);
    auto* loud = dsp().getProfile ("Loud");
    ASSERT_NE (loud, nullptr);
    EXPECT_FALSE (loud->isStandardProfile);
    EXPECT_TRUE (loud->isRemovable);
    EXPECT_EQ (dsp().getCurrentProfileName(), "Loud");
    EXPECT_EQ (p.getProfileName().getValue(), "Loud");
    EXPECT_EQ (p.getProfilesComboBox().getText(), "Loud");
    // An imported profile is a user profile, so its rows are editable.
    EXPECT_TRUE (row (integrated).getValueEditor().isEnabled());
    EXPECT_FALSE (p.hasChanged());
    EXPECT_TRUE (host.dialogs().empty());
}

TEST_F (ProfileFilesOnThePage, GzipAndPlainXmlFilesAreRefused)
{
    auto& p = makePage();
    juce::XmlElement element (ProfileExchangeFile::rootTag);
    DSPSettings::writeProfileToXml (*dsp().getProfile (ebu2014), element);
    // The 2014 profile as XML text, written below once plain and once inside gzip framing.
    const auto text = element.toString();

    const auto plain = dir.getChildFile ("Plain.kelvaneProfile");
    ASSERT_TRUE (plain.replaceWithText (text));
    const auto gzip = dir.getChildFile ("Gzip.kelvaneProfile");
    {
        juce::FileOutputStream out (gzip);
        juce::GZIPCompressorOutputStream z (out, -1, 31); // gzip framing
        z.writeString (text);
    }

    // Neither form is imported. The cases test below writes its files with the default window
    // bits, and those are read.
    for (const auto& file : { plain, gzip })
    {
        choices.push_back (file);
        p.getImportButton().triggerClick();
        settle();
        expectImportRefused (7);
        // Clearing the shown dialogs lets the next pass find its own failure dialog.
        host.shown.clear();
    }
}

TEST_F (ProfileFilesOnThePage, ANameClashPrefillsThePromptUntilTheNameIsFreeOrTheUserCancels)
{
    // A user profile named "Loud" makes the import of "Loud.kelvaneProfile" clash.
    addUserProfile ("Loud");
    auto& p = makePage();
    const auto file = exchangeFile ("Loud.kelvaneProfile", "Quiet");

    choices.push_back (file);
    p.getImportButton().triggerClick();
    auto* prompt = lastDialog<kelvane::TextInputDialog>();
    ASSERT_NE (prompt, nullptr);
    // The rename prompt is prefilled with the clashing name, and "OK" is enabled at once.
    EXPECT_EQ (promptOf (*prompt), "Profile already exist!\nChange name to continue.");
    EXPECT_EQ (prompt->getTextEditor().getText(), "Loud");
    EXPECT_TRUE (prompt->getOkButton()->isEnabled());

    // A name that is taken as well brings a new prompt prefilled with that name.
    enter (*prompt, ebu2014); // taken as well: asked again with that name
    auto* again = lastDialog<kelvane::TextInputDialog>();
    ASSERT_NE (again, prompt);
    EXPECT_EQ (again->getTextEditor().getText(), ebu2014);
    enter (*again, "Loud 2");
    ASSERT_NE (dsp().getProfile ("Loud 2"), nullptr);
    EXPECT_EQ (dsp().getCurrentProfileName(), "Loud 2");
    // Seven built-ins, "Loud" and the imported "Loud 2".
    EXPECT_EQ (dsp().getNumProfiles(), 9);

    // "Cancel" ends the import.
    choices.push_back (file);
    p.getImportButton().triggerClick();
    auto* cancelled = lastDialog<kelvane::TextInputDialog>();
    ASSERT_NE (cancelled, nullptr);
    const auto dialogsBefore = host.dialogs().size();
    // Cancelling the rename ends the import with no further dialog and no change.
    answer (*cancelled, 0);
    settle();
    EXPECT_EQ (host.dialogs().size(), dialogsBefore);
    EXPECT_EQ (dsp().getNumProfiles(), 9);
    EXPECT_EQ (dsp().getCurrentProfileName(), "Loud 2");
}

TEST_F (ProfileFilesOnThePage, AFileFlaggedStandardComesInAsACustomProfileAndBadNamesAreRefused)
{
    auto& p = makePage();
    // A built-in flagged as standard, renamed, so it can be written and offered as an exchange
    // file.
    auto standard = createProfileAtsc85();
    standard->name = "Flagged";
    ASSERT_TRUE (kelvane::test::fileSystemGuard::asSetUp ("the exchange file the test offers to the chooser", [&] { return writeProfileFile (*standard, dir.getChildFile ("Flagged")); }));
    choices.push_back (dir.getChildFile ("Flagged.kelvaneProfile"));
    p.getImportButton().triggerClick();
    settle();
    ASSERT_NE (dsp().getProfile ("Flagged"), nullptr);
    // It comes in as a user profile, which is why it can be removed.
    EXPECT_FALSE (dsp().getProfile ("Flagged")->isStandardProfile);
    EXPECT_TRUE (p.getRemoveProfileButton().isEnabled());
    // Made current again so the refusal check below, which expects 2011 as current, holds.
    dsp().setCurrentProfileName (ebu2011);

    // A file name with a control character cannot become a profile name.
    choices.push_back (exchangeFile (juce::String ("Bell") + juce::String::charToString (7) + ".kelvaneProfile", "Bell"));
    p.getImportButton().triggerClick();
    settle();
    expectImportRefused (8);
}

TEST_F (ProfileFilesOnThePage, ACancelledChooserDoesNothing)
{
    auto& p = pageWithPendingEdit();
    // Both choosers return an empty File because nothing was queued.
    p.getExportButton().triggerClick();
    settle();
    p.getImportButton().triggerClick();
    settle();
    // Both choosers were opened, yet nothing was written, added or asked.
    EXPECT_EQ (chooserCalls.size(), 2);
    EXPECT_TRUE (host.dialogs().empty());
    EXPECT_EQ (dsp().getNumProfiles(), 8);
    expectSettingsUntouched (p);
}

//==============================================================================
// Exchange files are read as the core reads a stored profile: any element tag, numbers
// clamped into the core's ranges; non-finite numbers, a missing "profileName", a wrong count,
// entity declarations and a profile no run could use are refused and change nothing.
TEST_F (ProfileFilesOnThePage, ExchangeFilesAreImportedClampedOrRefusedAsTheCoreReadsThem)
{
    auto& p = makePage();
    // The element of "EBU R128 (2014)", changed, as text.
    const auto made = [this] (const std::function<void (juce::XmlElement&)>& change) {
        juce::XmlElement element ("ProcessingProfile");
        DSPSettings::writeProfileToXml (*dsp().getProfile (ebu2014), element);
        change (element);
        return element.toString (juce::XmlElement::TextFormat().withoutHeader());
    };
    // Finds the value element whose "name" attribute matches; each case asks only for names the
    // 2014 profile holds.
    const auto valueNamed = [] (juce::XmlElement& e, const juce::String& name) -> juce::XmlElement& {
        auto* v = e.getChildByAttribute ("name", name);
        jassert (v != nullptr);
        return *v;
    };
    // Builds a change that sets the "value" attribute of a value's "Value" child. valueNamed is
    // captured by reference, so the change must run while this test is still running, as made()
    // does at once.
    const auto setTarget = [&] (const juce::String& name, const juce::String& number) {
        return [&valueNamed, name, number] (juce::XmlElement& e) { valueNamed (e, name).getChildByName ("Value")->setAttribute ("value", number); };
    };

    const struct
    {
        const char* fileName;
        juce::String text;
        bool imported;
        std::function<void (const ProcessingProfile&)> check;
        // Refusals without a message of their own expect the plain import failure text.
        juce::String refusal = "Could not import preset.";
    } cases[] = {
        { "OtherTag", made ([] (juce::XmlElement& e) { e.setTagName ("Preset"); }), true, {} },
        { "Fewer", made ([&] (juce::XmlElement& e) {
              // Dropping one value and lowering "numValues" to match is still accepted; the check
              // expects 12 values left.
              e.removeChildElement (&valueNamed (e, "Max. Momentary"), true);
              e.setAttribute ("numValues", 12);
          }),
          true, [] (const ProcessingProfile& pr) { EXPECT_EQ (pr.values.size(), 12); EXPECT_EQ (pr.findValue ("Max. Momentary"), nullptr); } },
        // A number a run would clamp: refused, naming the value and what it holds.
        { "Huge", made (setTarget ("Max. True Peak", "1e300")), false, {}, "Could not import preset.\nThe profile holds inf for \"Max. True Peak\", where a run takes -60 to 10 dBTP." },
        { "NaN", made (setTarget ("Max. True Peak", "NaN")), false, {} },
        // A profile no run could use: refused, saying what it lacks.
        { "TwoValues", made ([] (juce::XmlElement& e) {
              // Walks backwards so removing a child does not shift the ones still to be visited.
              for (int i = e.getNumChildElements(); --i >= 0;)
                  if (! juce::StringArray { integrated, "Max. True Peak" }.contains (e.getChildElement (i)->getStringAttribute ("name")))
                      e.removeChildElement (e.getChildElement (i), true);
              e.setAttribute ("numValues", 2);
          }),
          false, {},
          "Could not import preset.\nThe profile lacks the values \"AbsoluteLoudnessThreshold\", \"RelativeLoudnessThreshold\", "
          "\"RelativeLRAThreshold\", \"Use True Peak Limiter\", \"Limiter AttackTime\" and \"Limiter ReleaseTime\"." },
        { "NoName", made ([] (juce::XmlElement& e) { e.removeAttribute ("profileName"); }), false, {} },
        { "WrongCount", made ([] (juce::XmlElement& e) { e.setAttribute ("numValues", 7); }), false, {} },
        { "Entities", "<?xml version=\"1.0\"?>\n<!DOCTYPE p [<!ENTITY a \"x\">]>\n" + made ([] (juce::XmlElement& e) { e.setAttribute ("profileDescription", "AMP"); }).replace ("\"AMP\"", "\"&a;\""), false, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto file = dir.getChildFile (juce::String (c.fileName) + ".kelvaneProfile");
        {
            // FileOutputStream writes on at the end of an existing file, so the file is deleted
            // first; the inner block also closes both streams before the import reads the file.
            file.deleteFile();
            juce::FileOutputStream out (file);
            // Default window bits, the form imports accept (compare the gzip framing refused
            // above).
            juce::GZIPCompressorOutputStream zlib (out, -1);
            zlib.writeString (c.text);
        }

        juce::StringArray before;
        for (int i = 0; i < dsp().getNumProfiles(); ++i)
            before.add (dsp().getProfileAt (i)->name);
        const auto currentBefore = dsp().getCurrentProfileName();
        // So lastDialog() below can only find this case's dialog.
        host.shown.clear();

        choices.push_back (file);
        p.getImportButton().triggerClick();
        settle();

        juce::StringArray after;
        for (int i = 0; i < dsp().getNumProfiles(); ++i)
            after.add (dsp().getProfileAt (i)->name);

        // An imported case adds one profile named after the file, at the end of the list, makes it
        // current and shows no dialog.
        if (c.imported)
        {
            auto expected = before;
            expected.add (c.fileName);
            EXPECT_EQ (after, expected);
            EXPECT_EQ (dsp().getCurrentProfileName(), c.fileName);
            EXPECT_TRUE (host.dialogs().empty());
            // The check runs only for cases that have one and when the profile was actually added.
            if (auto* imported = dsp().getProfile (c.fileName); imported != nullptr && c.check)
                c.check (*imported);
            continue;
        }

        // A refused case leaves the list and the current profile as they were and shows its
        // message.
        EXPECT_EQ (after, before);
        EXPECT_EQ (dsp().getCurrentProfileName(), currentBefore);
        auto* failure = lastDialog();
        ASSERT_NE (failure, nullptr);
        EXPECT_EQ (messageOf (*failure), c.refusal);
    }
}

// One rule for the names the user gives: what "+" refuses, the import refuses too, and what
// one takes, the other takes.
TEST_F (ProfileFilesOnThePage, NewAndImportedProfilesFollowOneNameRule)
{
    // "Loud" is taken, so every import of the "Loud" file goes through the rename prompt.
    addUserProfile ("Loud");
    auto& p = makePage();
    const auto file = exchangeFile ("Loud.kelvaneProfile", "Quiet");

    // A slash and a control character are refused; "Fine name" is accepted by both paths.
    for (const auto& name : { juce::String ("a/b"), juce::String ("Bell") + juce::String::charToString (7), juce::String ("Fine name") })
    {
        SCOPED_TRACE (name.toStdString());
        // Only "Fine name" is expected to become a profile.
        const bool acceptable = name == "Fine name";

        // "+"
        host.shown.clear();
        const int before = dsp().getNumProfiles();
        p.getNewProfileButton().triggerClick();
        enter (*lastDialog<kelvane::TextInputDialog>(), name);
        EXPECT_EQ (dsp().getProfile (name) != nullptr, acceptable);
        EXPECT_EQ (dsp().getNumProfiles(), before + (acceptable ? 1 : 0));
        if (! acceptable)
        {
            auto* refusal = lastDialog();
            ASSERT_NE (refusal, nullptr);
            EXPECT_EQ (messageOf (*refusal), "Error creating Profile.");
        }

        // The import, renamed at the prompt ("Loud" is taken).
        const auto importedName = acceptable ? name + " 2" : name;
        host.shown.clear();
        choices.push_back (file);
        p.getImportButton().triggerClick();
        enter (*lastDialog<kelvane::TextInputDialog>(), importedName);
        EXPECT_EQ (dsp().getProfile (importedName) != nullptr, acceptable);
        if (! acceptable)
        {
            auto* refusal = lastDialog();
            ASSERT_NE (refusal, nullptr);
            // The import reports its own failure text, not the one "+" shows.
            EXPECT_EQ (messageOf (*refusal), "Could not import preset.");
        }
    }
}
