/*
 * Implements the administrator lock: a lazily made singleton manager, a registry of guarded
 * actions, the password prompts, and hashing and checking on plain threads whose answers come back
 * through a 10 ms timer. A guarded action goes AccessObject::perform → showDialog →
 * showPasswordPrompt → checkPassword, which starts a BackgroundTask with runInBackground and
 * queues a PendingAnswer with schedule. timerCallback then applies the retry delay and delivers on
 * the message thread. The counters failedAttempts and blockedUntilMs, and the lists pending,
 * posted and workers, are shared by all prompts; the registry and the instance pointer are shared
 * under instanceLock.
 */
#include "widgets/AccessManager.h"

#include "widgets/MainWindowOverlay.h"
#include "widgets/PasswordHash.h"
#include "style/StyleConstants.h"

#include <algorithm>
#include <atomic>

//==============================================================================
// The singleton and its lock are function-local statics: an access object that is itself a
// static of another file may ask for the manager before or after this file's statics exist.
namespace
{
// Guards the registry and the creation and deletion of the instance; juce::CriticalSection is
// re-entrant, so a thread already holding it may lock it again.
juce::CriticalSection& instanceLock()
{
    static juce::CriticalSection lock;
    return lock;
}

// Returned by reference so getInstance, deleteInstance and the destructor can all set or clear the
// one pointer.
AccessManager*& instancePointer()
{
    static AccessManager* instance = nullptr;
    return instance;
}

// Needed because the re-entrant lock lets the constructor's own thread through; without the flag a
// nested getInstance would build a second manager.
bool& instanceBeingCreated()
{
    static bool creating = false;
    return creating;
}

// The object is not owned; its destructor removes the entry.
struct Registration
{
    juce::String id;
    AccessManager::AccessObject* object = nullptr;
};

// Made inside the first access object's constructor, so destroyed after every object.
std::vector<Registration>& registry()
{
    static std::vector<Registration> entries;
    return entries;
}

// Only differences matter: the value is compared with notBeforeMs and blockedUntilMs.
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Grey text followed by off-white text, centred, wrapped by word.
juce::AttributedString makePrompt (const juce::String& greyPart, const juce::String& whitePart)
{
    using namespace kelvane::style;
    juce::AttributedString prompt;
    prompt.setJustification (juce::Justification::centred);
    prompt.setWordWrap (juce::AttributedString::byWord);
    prompt.setLineSpacing (5.0f);
    prompt.append (greyPart, fontForTextStyle (textLight15Grey), juce::Colour (textLight15Grey.colour.argb));
    prompt.append (whitePart, fontForTextStyle (textLight15OffWhite), juce::Colour (textLight15OffWhite.colour.argb));
    return prompt;
}

// Shown by both showDialog and askCurrentPassword after a wrong entry.
const char* const wrongPasswordMessage = "The entered password it not correct";
const char* const mismatchTitle = "Passwords did not match!";
} // namespace

//==============================================================================
/** Work done off the message thread; the message thread reads the outcome once done is set. */
struct AccessManager::BackgroundTask
{
    // Runs on the worker and writes only verdict (checks) or text (hashing); an empty text means
    // hashing failed.
    std::function<void (BackgroundTask&)> work;
    bool verdict = false;
    juce::String text;
    // Stored with release after work returns and loaded with acquire before verdict or text is
    // read, so the worker's writes are visible.
    std::atomic<bool> done { false };
};

/** An answer waiting for its background work and its delay. */
struct AccessManager::PendingAnswer
{
    std::shared_ptr<BackgroundTask> task;
    // Earliest delivery time; for a check it starts at blockedUntilMs and grows when its own
    // verdict is wrong.
    double notBeforeMs = 0.0;
    bool isPasswordCheck = false;
    // Lets the failure count change once per answer although the timer may see a finished answer
    // on several ticks.
    bool delayApplied = false;
    std::function<void (BackgroundTask&)> deliver;
    // The prompt that shows this answer waiting; closed when the answer comes.
    juce::Component::SafePointer<kelvane::TextInputDialog> prompt;
};

//==============================================================================
AccessManager* AccessManager::getInstance()
{
    // Unlocked fast path; the null case is checked again under the lock.
    if (auto* existing = instancePointer())
        return existing;

    const juce::ScopedLock sl (instanceLock());

    if (instancePointer() == nullptr)
    {
        // The manager's own construction asking for it gets nothing.
        if (instanceBeingCreated())
            return nullptr;

        const juce::ScopedValueSetter<bool> creating (instanceBeingCreated(), true);
        // The setter clears the flag again when the block ends, even if construction throws.
        instancePointer() = new AccessManager();
    }

    return instancePointer();
}

AccessManager* AccessManager::getInstanceWithoutCreating()
{
    return instancePointer();
}

// The pointer is cleared before delete, so the destructor's own check finds another value;
// deleting null does nothing.
void AccessManager::deleteInstance()
{
    const juce::ScopedLock sl (instanceLock());
    auto* m = instancePointer();
    instancePointer() = nullptr;
    delete m;
}

// Starts with the built-in recovery hash until restoreState reads the stored one.
AccessManager::AccessManager()
    : InternalStateModul (modulName)
    , recoveryPasswordHash (kelvane::PasswordHash::getBuiltInRecoveryHash())
{
}

AccessManager::~AccessManager()
{
    // Covers a manager deleted other than through deleteInstance.
    if (instancePointer() == this)
        instancePointer() = nullptr;

    // No module tree may keep a pointer to a deleted manager.
    if (auto* p = getParent())
        p->removeChildModul (this);

    // No tick may run on a half-destroyed manager; joining all workers then blocks until running
    // threads finish.
    stopTimer();
    // Waits for a check that is running; its answer is dropped with the callbacks, and its
    // prompt no longer says that it waits (its buttons now only close it).
    joinFinishedWorkers (true);

    // Their answers are never delivered, so the waiting text would otherwise stay.
    for (auto& a : pending)
        if (auto* prompt = a.prompt.getComponent())
            prompt->setWaitingText ({});

    pending.clear();
    posted.clear();
}

//==============================================================================
AccessManager::AccessObject* AccessManager::findAccessObject (const juce::String& id)
{
    // Linear search; with duplicate ids only the first registered object can be found.
    const juce::ScopedLock sl (instanceLock());

    for (auto& r : registry())
        if (r.id == id)
            return r.object;

    return nullptr;
}

int AccessManager::getNumAccessObjects()
{
    const juce::ScopedLock sl (instanceLock());
    return (int) registry().size();
}

// true means an object existed, not that its action ran: with the mode on it may wait for a
// password or be refused.
bool AccessManager::perform (const juce::String& id)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* object = findAccessObject (id);

    if (object == nullptr)
        return false;

    object->perform();
    return true;
}

//==============================================================================
AccessManager::AccessObject::AccessObject (const juce::String& objectId, const juce::String& name)
    : id (objectId)
    , displayName (name)
{
    // Asks for the manager here so it exists as long as any object does; taking the lock first is
    // allowed because the lock is re-entrant.
    const juce::ScopedLock sl (instanceLock());
    auto& entries = registry();
    getInstance();

    for (auto& r : entries)
        if (r.id == id)
            return; // the first object of an id keeps it

    entries.push_back ({ id, this });
}

// Clearing weak references first makes pending grant callbacks see null instead of running the
// action on a dying object.
AccessManager::AccessObject::~AccessObject()
{
    masterReference.clear();
    const juce::ScopedLock sl (instanceLock());
    auto& entries = registry();
    entries.erase (std::remove_if (entries.begin(), entries.end(), [this] (const Registration& r) { return r.object == this; }),
                   entries.end());

    // The last object going takes the manager with it (never made for this).
    if (entries.empty() && instancePointer() != nullptr)
        deleteInstance();
}

// performing blocks a nested perform of the same object; it is reset when perform returns, so it
// is false while the prompt waits.
void AccessManager::AccessObject::perform()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (performing)
        return;

    const juce::ScopedValueSetter<bool> flag (performing, true);
    auto* m = getInstance();

    // Null only when asked during the manager's own construction.
    if (m == nullptr)
        return;

    if (! m->isAdminModeEnabled())
    {
        runGuardedAction();
        return;
    }

    // Weak: the grant arrives from the timer, possibly after the object is gone.
    juce::WeakReference<AccessObject> self (this);
    m->showDialog ([self] (bool granted) {
        if (granted)
            if (auto* o = self.get())
                o->runGuardedAction();
    });
}

//==============================================================================
void AccessManager::setAdminModeEnabled (bool enable)
{
    // Enabling with no password starts the routine with an empty callback and leaves the mode off;
    // setting the current value again writes nothing.
    JUCE_ASSERT_MESSAGE_THREAD

    if (enable && ! hasAdminPassword())
    {
        // The user switches the mode on again once a password is set.
        enterPasswordRoutine ({});
        return;
    }

    if (adminModeEnabled == enable)
        return;

    adminModeEnabled = enable;
    stateChanged ({});
}

// checks=true, so this prompt may also take over a check whose own prompt is gone.
void AccessManager::showDialog (std::function<void (bool)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    jassert (callback != nullptr);
    juce::WeakReference<AccessManager> self (this);

    showPasswordPrompt (
        "These action needs", " privileges!\nPlease enter password.\n\n",
        [self, callback] (juce::String text, int result, kelvane::TextInputDialog* prompt) {
            // Only "OK" can grant access, whatever was typed.
            auto* m = self.get();

            if (m == nullptr)
                return;

            // Only result 1 ("OK") continues; any other result drops the checks still waiting for
            // this prompt.
            if (result != 1)
            {
                m->dropChecksOf (prompt);
                return;
            }

            m->checkPassword (text, prompt, [self, callback] (bool granted) {
                if (granted)
                {
                    if (callback)
                        callback (true);
                    return;
                }

                if (auto* mm = self.get())
                    mm->showWarning ({}, wrongPasswordMessage);
                // The user performs the action again to retry.
            });
        },
        true);
}

// Without a password the current one is not asked; otherwise a wrong current one ends with a
// warning and false.
void AccessManager::enterPasswordRoutine (std::function<void (bool)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! hasAdminPassword())
    {
        askNewPasswordTwice (false, std::move (callback));
        return;
    }

    juce::WeakReference<AccessManager> self (this);
    askCurrentPassword ([self, callback] {
        if (auto* m = self.get())
            m->askNewPasswordTwice (false, callback);
    },
                        callback);
}

// Always asks for a current password; checkPassword accepts the recovery hash too, so this works
// while no administrator password is set.
void AccessManager::enterRecoveryPasswordRoutine (std::function<void (bool)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::WeakReference<AccessManager> self (this);
    askCurrentPassword ([self, callback] {
        if (auto* m = self.get())
            m->askNewPasswordTwice (true, callback);
    },
                        callback);
}

// callback gets false only on a wrong entry; Cancel calls nothing.
void AccessManager::askCurrentPassword (std::function<void()> onAccepted, std::function<void (bool)> callback)
{
    juce::WeakReference<AccessManager> self (this);

    showPasswordPrompt (
        "Please enter", " current password!",
        [self, onAccepted, callback] (juce::String text, int result, kelvane::TextInputDialog* prompt) {
            auto* m = self.get();

            if (m == nullptr)
                return;

            if (result != 1)
            {
                m->dropChecksOf (prompt);
                return;
            }

            m->checkPassword (text, prompt, [self, onAccepted, callback] (bool accepted) {
                if (accepted)
                {
                    onAccepted();
                    return;
                }

                if (auto* mm = self.get())
                    mm->showWarning ({}, wrongPasswordMessage);

                if (callback)
                    callback (false);
            });
        },
        true);
}

// An empty first entry or Cancel ends silently without a callback.
void AccessManager::askNewPasswordTwice (bool recovery, std::function<void (bool)> callback)
{
    juce::WeakReference<AccessManager> self (this);

    showPasswordPrompt ("Please enter", recovery ? " new recovery password!" : " new password!",
                        [self, recovery, callback] (juce::String first, int result, kelvane::TextInputDialog*) {
                            auto* m = self.get();

                            // The manager may be gone by the time the dialog answers.
                            if (result != 1 || first.isEmpty() || m == nullptr)
                                return;

                            // The first dialog is still in its callback: the second one is posted.
                            auto second = std::make_unique<kelvane::AdministratorDialog> (
                                makePrompt ("Please enter password", " again!"),
                                [self, recovery, first, callback] (juce::String again, int r) {
                                    auto* mm = self.get();

                                    if (r != 1 || mm == nullptr)
                                        return;

                                    if (again.isNotEmpty() && again == first)
                                    {
                                        mm->storeNewPassword (recovery, again, callback);
                                        return;
                                    }

                                    // Posted for the same reason as the second prompt; the routine
                                    // ends with false and the user starts again.
                                    mm->post (kelvane::Dialog::createOkDialog ({ 1, mismatchTitle, {} }));

                                    if (callback)
                                        callback (false);
                                });
                            m->post (std::move (second));
                        });
}

// Hashing runs on a worker; not a check, so it gets no delay and checkPassword's erase never drops
// it.
void AccessManager::storeNewPassword (bool recovery, const juce::String& password, std::function<void (bool)> callback)
{
    // The task owns its own copy of the password through the lambda capture.
    auto task = std::make_shared<BackgroundTask>();
    task->work = [password] (BackgroundTask& t) { t.text = kelvane::PasswordHash::create (password); };

    PendingAnswer answer;
    answer.task = task;
    juce::WeakReference<AccessManager> self (this);
    answer.deliver = [self, recovery, callback] (BackgroundTask& t) {
        auto* m = self.get();

        if (m == nullptr)
            return;

        if (t.text.isEmpty())
        {
            m->showWarning ("Password not changed", "The password could not be stored.");

            if (callback)
                callback (false);
            return;
        }

        (recovery ? m->recoveryPasswordHash : m->adminPasswordHash) = t.text;
        // Written now: a crash must not lose a password the user was told is set.
        m->stateChanged ({});

        if (callback)
            callback (true);
    };

    runInBackground (task);
    schedule (std::move (answer));
}

//==============================================================================
void AccessManager::checkPassword (const juce::String& typed, kelvane::TextInputDialog* prompt, std::function<void (bool)> onResult)
{
    // An answer still waiting is overtaken by this later entry: it is dropped unseen, so that
    // neither a stale warning nor a stale grant follows the newer answer.
    pending.erase (std::remove_if (pending.begin(), pending.end(), [] (const PendingAnswer& a) { return a.isPasswordCheck; }),
                   pending.end());

    // Hashes are copied in so the worker never reads members that the message thread may change.
    auto task = std::make_shared<BackgroundTask>();
    task->work = [typed, admin = adminPasswordHash, recoveryHash = recoveryPasswordHash] (BackgroundTask& t) {
        // Exact comparison of what was typed; an empty entry never opens.
        t.verdict = typed.isNotEmpty()
            && (kelvane::PasswordHash::matches (admin, typed) || kelvane::PasswordHash::matches (recoveryHash, typed));
    };

    PendingAnswer answer;
    answer.task = task;
    answer.isPasswordCheck = true;
    // An entry made while an earlier wrong one still waits is answered no sooner than that.
    answer.notBeforeMs = blockedUntilMs;
    answer.deliver = [onResult] (BackgroundTask& t) {
        if (onResult)
            onResult (t.verdict);
    };

    // The prompt stays and says that it waits (the wait may be 30 s) until the answer comes.
    if (prompt != nullptr)
    {
        // keepOpenAfterAnswer keeps the prompt on screen; the timer closes it when the answer is
        // delivered.
        prompt->keepOpenAfterAnswer();
        prompt->setWaitingText (waitingText);
        answer.prompt = prompt;
    }

    runInBackground (task);
    schedule (std::move (answer));
}

// Storing answers have no prompt and are never dropped here.
void AccessManager::dropChecksOf (kelvane::TextInputDialog* prompt)
{
    if (prompt == nullptr)
        return;

    pending.erase (std::remove_if (pending.begin(), pending.end(),
                                   [prompt] (const PendingAnswer& a) { return a.isPasswordCheck && a.prompt == prompt; }),
                   pending.end());
}

// failed=1 gives 500, failed=3 gives 500→1000→2000, failed=7 reaches 32000 and returns the cap
// 30000; a negative first delay gives 0.
int AccessManager::getRetryDelayMs (int failed, int firstDelayMs)
{
    if (failed <= 0)
        return 0;

    constexpr int capMs = 30000;
    juce::int64 delay = juce::jmax (0, firstDelayMs);

    // The loop stops once the cap is reached, so a large count cannot overflow the 64-bit value.
    for (int i = 1; i < failed && delay < capMs; ++i)
        delay *= 2;

    return (int) juce::jmin<juce::int64> (delay, capMs);
}

// Finished threads are reaped first; task is shared with the pending answer, so it lives until
// both the thread and the answer are done with it.
void AccessManager::runInBackground (std::shared_ptr<BackgroundTask> task)
{
    joinFinishedWorkers (false);
    workers.emplace_back (task, std::thread ([task] {
                              task->work (*task);
                              task->done.store (true, std::memory_order_release);
                          }));
}

// all=true blocks on threads still running (only the destructor asks for that).
void AccessManager::joinFinishedWorkers (bool all)
{
    for (auto it = workers.begin(); it != workers.end();)
    {
        if (all || it->first->done.load (std::memory_order_acquire))
        {
            if (it->second.joinable())
                it->second.join();
            it = workers.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

// The timer polls every 10 ms; a delivery that schedules more starts it again.
void AccessManager::schedule (PendingAnswer answer)
{
    pending.push_back (std::move (answer));

    if (! isTimerRunning())
        startTimer (10);
}

void AccessManager::timerCallback()
{
    // One timestamp for the whole tick, so all answers in it are judged against the same time.
    const double now = nowMs();

    // Take the ready answers out first: a delivery may schedule more.
    std::vector<PendingAnswer> ready;

    for (auto it = pending.begin(); it != pending.end();)
    {
        if (! it->task->done.load (std::memory_order_acquire))
        {
            ++it;
            continue;
        }

        // Done once per answer: a right verdict clears the counter and the block, a wrong one
        // raises both and pushes this answer's own time back.
        if (it->isPasswordCheck && ! it->delayApplied)
        {
            it->delayApplied = true;

            if (it->task->verdict)
            {
                failedAttempts = 0;
                blockedUntilMs = 0.0;
            }
            else
            {
                ++failedAttempts;
                blockedUntilMs = now + getRetryDelayMs (failedAttempts, firstRetryDelayMs);
                it->notBeforeMs = juce::jmax (it->notBeforeMs, blockedUntilMs);
            }
        }

        // Answers still inside their delay stay in pending for a later tick.
        if (now < it->notBeforeMs)
        {
            ++it;
            continue;
        }

        ready.push_back (std::move (*it));
        it = pending.erase (it);
    }

    joinFinishedWorkers (false);
    // Moved out so any dialogs posted while these show go into a fresh list for the next tick.
    auto toShow = std::move (posted);
    posted.clear();

    // Only when nothing waits; deliveries below may start the timer again.
    if (pending.empty() && posted.empty())
        stopTimer();

    // A shown dialog or a delivery may delete the manager; the remaining work is then abandoned.
    juce::WeakReference<AccessManager> self (this);

    for (auto& content : toShow)
    {
        if (self == nullptr)
            return;
        show (std::move (content));
    }

    for (auto& answer : ready)
    {
        if (self == nullptr)
            return;

        // The answer takes the place of the prompt that waited for it.
        if (auto* prompt = answer.prompt.getComponent())
        {
            // The prompt is closed before deliver so a warning or the action shows in its place.
            prompt->setWaitingText ({});
            prompt->closeOverlay();
        }

        answer.deliver (*answer.task);
    }
}

//==============================================================================
void AccessManager::show (std::unique_ptr<OverlayContainer::Content> content)
{
    // Null content is ignored, which lets callers pass the result of a factory unchecked.
    if (content == nullptr)
        return;

    if (showOverlayFunction)
        showOverlayFunction (std::move (content));
    else
        kelvane::showOverlayOnMainWindow (std::move (content));
}

// Content is shown on the next tick, outside the callback that posted it.
void AccessManager::post (std::unique_ptr<OverlayContainer::Content> content)
{
    if (content == nullptr)
        return;

    posted.push_back (std::move (content));

    if (! isTimerRunning())
        startTimer (10);
}

// The SafePointer is shared with the dialog's own callback because the dialog must exist before
// its address is known; it turns null once the dialog is gone.
void AccessManager::showPasswordPrompt (const juce::String& greyPart, const juce::String& whitePart, PromptAnswer answer,
                                        bool checks)
{
    auto promptRef = std::make_shared<juce::Component::SafePointer<kelvane::TextInputDialog>>();
    auto dialog = std::make_unique<kelvane::AdministratorDialog> (makePrompt (greyPart, whitePart),
                                                                  [promptRef, answer] (juce::String text, int result) {
                                                                      if (answer)
                                                                          answer (text, result, promptRef->getComponent());
                                                                  });
    *promptRef = dialog.get();
    show (std::move (dialog));

    // An answer that still waits for a prompt no longer on screen waits in this one.
    auto* shown = promptRef->getComponent();

    // Prompts that do not check, or that were not kept on screen, take over nothing.
    if (! checks || shown == nullptr)
        return;

    for (auto& a : pending)
    {
        const auto* container = a.prompt != nullptr ? a.prompt->overlayContainer : nullptr;

        // A check whose prompt is gone, or whose container is no longer in a parent, moves to this
        // prompt and says that it waits here.
        if (a.isPasswordCheck && (container == nullptr || container->getParentComponent() == nullptr))
        {
            a.prompt = shown;
            shown->setWaitingText (waitingText);
        }
    }
}

void AccessManager::showWarning (const juce::String& title, const juce::String& message)
{
    show (kelvane::Dialog::createOkDialog ({ 1, title, message }));
}

//==============================================================================
void AccessManager::restoreState (const juce::XmlElement& e)
{
    JUCE_ASSERT_MESSAGE_THREAD

    adminModeEnabled = e.getBoolAttribute (adminModeAttribute, false);

    // An empty value means no administrator password.
    const auto stored = e.getStringAttribute (adminPasswordAttribute);
    bool rewrite = false;

    if (stored.isEmpty() || kelvane::PasswordHash::looksLikeHash (stored))
    {
        // A damaged hash is kept: the lock stays, and only the recovery password opens it.
        adminPasswordHash = stored;
    }
    else
    {
        // A clear-text password of an older file: kept only as its hash from now on.
        adminPasswordHash = kelvane::PasswordHash::create (stored);

        // Keeps the value non-empty when hashing fails, so hasAdminPassword stays true and the
        // lock is not silently lifted.
        if (adminPasswordHash.isEmpty())
            adminPasswordHash = "$argon2id$unavailable";

        rewrite = true;
    }

    const auto recovery = e.getStringAttribute (recoveryPasswordAttribute);

    if (kelvane::PasswordHash::isWellFormed (recovery))
    {
        recoveryPasswordHash = recovery;
    }
    else
    {
        // Missing (first start) or unreadable: the shipped recovery password holds.
        recoveryPasswordHash = kelvane::PasswordHash::getBuiltInRecoveryHash();
        // A missing attribute (first start) needs no write; a present but malformed one is
        // replaced in the file.
        rewrite = rewrite || e.hasAttribute (recoveryPasswordAttribute);
    }

    // Writes the converted values at once so the clear text or the malformed recovery value leaves
    // the settings.
    if (rewrite)
        stateChanged ({});
}

void AccessManager::saveState (juce::XmlElement& e)
{
    // Only hashes are written; the mode is stored as "1" or "0", which restoreState reads with
    // getBoolAttribute.
    JUCE_ASSERT_MESSAGE_THREAD

    e.setAttribute (adminPasswordAttribute, adminPasswordHash);
    e.setAttribute (adminModeAttribute, adminModeEnabled ? "1" : "0");
    e.setAttribute (recoveryPasswordAttribute, recoveryPasswordHash);
}
