#pragma once
// The administrator lock: actions guarded by a password (opening the preferences). While
// administrator mode is off a guarded action runs at once; while it is on, it runs only after
// the administrator password or the recovery password was typed. Both are kept as salted
// Argon2id hashes in the state module "AccessManager" (child of "Peer"), never as clear text.
//
// Checking a password takes a noticeable fraction of a second and a wrong one waits longer each
// time (0.5 s, doubling, at most 30 s): both happen off the message thread, and the answer
// arrives through the callback later. Meanwhile the prompt stays on screen and says that it
// waits; an entry made before the answer came (in that prompt or a new one) overtakes it, and
// the earlier answer is dropped unseen. Everything else runs on the message thread.
#include "widgets/ApplicationDialogs.h"
#include "core/settings/InternalStateModul.h"

#include <functional>
#include <memory>
#include <thread>
#include <vector>

class AccessManager : public InternalStateModul,
                      private juce::Timer
{
public:
    //==============================================================================
    /** A guarded action. Registers itself (the first object of an id only) and removes its
        registration when destroyed. Objects may be statics of any file: the registry, the
        manager and their lock are made on first use, whatever the order of static
        initialisation. Registrations outlive the manager: a manager made again (after the main
        component deleted the first) finds the same objects. */
    class AccessObject
    {
    public:
        AccessObject (const juce::String& id, const juce::String& displayName);
        virtual ~AccessObject();

        /** Runs the action now while administrator mode is off; otherwise asks for the password
            and runs it once a correct one was typed (never on "Cancel"). */
        void perform();

        const juce::String& getId() const noexcept { return id; }
        const juce::String& getDisplayName() const noexcept { return displayName; }
        /** True during perform() itself (not while the password prompt waits). */
        bool isPerforming() const noexcept { return performing; }

    protected:
        /** The guarded action. */
        virtual void runGuardedAction() = 0;

    private:
        juce::String id;
        juce::String displayName;
        bool performing = false;

        JUCE_DECLARE_WEAK_REFERENCEABLE (AccessObject)
        JUCE_DECLARE_NON_COPYABLE (AccessObject)
    };

    //==============================================================================
    /** The one manager, created on first use; null only when asked while it is being created. */
    static AccessManager* getInstance();
    /** The manager if it exists; never creates one. */
    static AccessManager* getInstanceWithoutCreating();
    /** Deletes the manager (the main component does, before it goes); it leaves its parent
        module first. A later getInstance() makes a fresh one. */
    static void deleteInstance();

    //==============================================================================
    bool isAdminModeEnabled() const noexcept { return adminModeEnabled; }
    /** Switching on without a password starts enterPasswordRoutine and leaves the mode off;
        otherwise the mode is set and written to the settings at once. Switching off never
        asks and keeps the password, so switching on again needs no new one: a password is
        replaced, never removed. */
    void setAdminModeEnabled (bool enable);

    /** Whether an administrator password is set (a damaged stored one counts: the lock stays). */
    bool hasAdminPassword() const noexcept { return adminPasswordHash.isNotEmpty(); }

    /** Sets a new administrator password: asks for the current one first when one is set, then
        for the new one twice. true once the new one is stored (at once), false when the current
        one was wrong, the two differed or it could not be stored; "Cancel" ends it without a
        call. The callback may be empty. */
    void enterPasswordRoutine (std::function<void (bool)> callback);

    /** Changes the recovery password: asks for the current administrator or recovery password,
        then for the new one twice. Same callback rules. */
    void enterRecoveryPasswordRoutine (std::function<void (bool)> callback);

    /** Asks for the password of an access request; the callback (not empty) gets true only for
        a correct password, false when it was wrong (after the warning), nothing on "Cancel". */
    void showDialog (std::function<void (bool)> callback);

    //==============================================================================
    /** The registered object of an id, or null. */
    static AccessObject* findAccessObject (const juce::String& id);
    /** perform() of the registered object of an id; false when there is none. */
    bool perform (const juce::String& id);
    static int getNumAccessObjects();

    //==============================================================================
    void restoreState (const juce::XmlElement&) override;
    void saveState (juce::XmlElement&) override;

    static constexpr const char* modulName = "AccessManager";
    static constexpr const char* adminPasswordAttribute = "adminPassword";
    static constexpr const char* adminModeAttribute = "adminModeEnabled";
    static constexpr const char* recoveryPasswordAttribute = "recoveryPassword";

    //==============================================================================
    // Where the dialogs go and how long a wrong entry waits: the main window and the real
    // clock unless replaced (tests).

    /** Shows an overlay over the main window; by default the main component's. */
    using ShowOverlayFunction = std::function<void (std::unique_ptr<OverlayContainer::Content>)>;
    void setShowOverlayFunction (ShowOverlayFunction f) { showOverlayFunction = std::move (f); }

    /** How long the answer to the n-th wrong entry in a row waits: 500 ms doubling, at most
        30 s (firstDelayMs scales the series). */
    static int getRetryDelayMs (int failedAttempts, int firstDelayMs = 500);
    void setFirstRetryDelayMs (int ms) noexcept { firstRetryDelayMs = ms; }
    int getFailedAttempts() const noexcept { return failedAttempts; }
    /** True while a password check or hashing runs, an answer waits for its delay, or a
        dialog an answer posted waits to be shown. */
    bool isBusy() const noexcept { return ! pending.empty() || ! posted.empty(); }

    /** What a password prompt shows under its field while its answer waits. */
    static constexpr const char* waitingText = "Checking the password, please wait...";

private:
    AccessManager();
    ~AccessManager() override;

    struct BackgroundTask;
    struct PendingAnswer;

    void show (std::unique_ptr<OverlayContainer::Content>);
    /** Shows from the message loop, never from inside the callback of the dialog on screen. */
    void post (std::unique_ptr<OverlayContainer::Content>);
    using PromptAnswer = std::function<void (juce::String text, int result, kelvane::TextInputDialog* prompt)>;
    /** A password prompt; `checks`: its entries are checked (the prompt then also shows an
        answer that still waits for an earlier prompt gone from the screen). */
    void showPasswordPrompt (const juce::String& greyPart, const juce::String& whitePart, PromptAnswer answer,
                             bool checks = false);
    void showWarning (const juce::String& title, const juce::String& message);

    /** Checks a typed password against the administrator and recovery hashes off the message
        thread; onResult gets the verdict on the message thread, a wrong one after its delay. */
    void checkPassword (const juce::String& typed, kelvane::TextInputDialog* prompt, std::function<void (bool)> onResult);
    /** Drops the checks whose answers would go to this prompt ("Cancel" pressed in it). */
    void dropChecksOf (kelvane::TextInputDialog* prompt);
    /** Asks for the current password; onAccepted runs after a correct one, a wrong one shows
        the warning and calls callback with false. */
    void askCurrentPassword (std::function<void()> onAccepted, std::function<void (bool)> callback);
    /** The new password twice, then stores its hash (administrator or recovery). */
    void askNewPasswordTwice (bool recovery, std::function<void (bool)> callback);
    void storeNewPassword (bool recovery, const juce::String& password, std::function<void (bool)> callback);

    void runInBackground (std::shared_ptr<BackgroundTask>);
    void schedule (PendingAnswer);
    void timerCallback() override;

    juce::String adminPasswordHash;
    juce::String recoveryPasswordHash;
    bool adminModeEnabled = false;

    ShowOverlayFunction showOverlayFunction;
    int firstRetryDelayMs = 500;
    int failedAttempts = 0;
    double blockedUntilMs = 0.0;
    std::vector<PendingAnswer> pending;
    std::vector<std::unique_ptr<OverlayContainer::Content>> posted;
    // Plain threads, joined by the manager: it may end during static destruction, after the
    // framework's own threads are gone.
    std::vector<std::pair<std::shared_ptr<BackgroundTask>, std::thread>> workers;
    void joinFinishedWorkers (bool all);

    JUCE_DECLARE_WEAK_REFERENCEABLE (AccessManager)
    // No leak detector: the manager may be made during static initialisation and end in
    // static destruction, where the detector's own counter may already be gone.
    JUCE_DECLARE_NON_COPYABLE (AccessManager)
};
