#include "core/settings/SettingsWriter.h"

#include "core/settings/ApplicationSettings.h"
#include "core/files/AudioFileLocationSet.h"
#include "core/files/FileModTime.h"
#include "core/settings/SettingsPaths.h"

#include <iostream>

SettingsWriter::SettingsWriter (const juce::File& f)
    : juce::Thread (threadName)
    , target (f)
{
    startThread();
}

SettingsWriter::~SettingsWriter()
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        ending = true;
    }
    changed.notify_all();
    // Without a limit: a limit would kill the thread. It ends once what waits is written.
    stopThread (-1);
}

void SettingsWriter::write (Content content)
{
    if (content == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> l (mutex);
        pending = std::move (content); // each content is the whole file: the older one is not needed
        ++handed;
    }
    changed.notify_all();
}

bool SettingsWriter::waitUntilIdle (int timeoutMs)
{
    std::unique_lock<std::mutex> l (mutex);
    const auto wanted = handed;
    const auto done = [this, wanted] { return finished >= wanted; };
    if (timeoutMs < 0)
    {
        changed.wait (l, done);
        return true;
    }
    return changed.wait_for (l, std::chrono::milliseconds (timeoutMs), done);
}

bool SettingsWriter::isSaved() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return finished == handed && ! failed;
}

bool SettingsWriter::lastWriteFailed() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return failed;
}

void SettingsWriter::setFolderSyncedHook (std::function<void (const juce::File&)> hook)
{
    const std::lock_guard<std::mutex> l (mutex);
    folderSynced = std::move (hook);
}

void SettingsWriter::run()
{
    for (;;)
    {
        Content content;
        std::uint64_t number = 0;
        {
            std::unique_lock<std::mutex> l (mutex);
            changed.wait (l, [this] { return pending != nullptr || ending; });
            if (pending == nullptr)
                return; // ending, and everything handed is written
            content = std::move (pending);
            pending = nullptr;
            number = handed;
        }

        const bool written = writeFile (content());

        {
            const std::lock_guard<std::mutex> l (mutex);
            finished = number;
            failed = ! written;
        }
        changed.notify_all();

        // The first failure of a run is told once, so that a user whose settings folder cannot
        // be written knows why changes do not last.
        if (! written && ! failureReported)
        {
            failureReported = true;
            std::cerr << "kelvane: the settings cannot be saved to " << target.getFullPathName()
                      << "; changed settings last only until Kelvane quits." << std::endl;
        }
    }
}

bool SettingsWriter::writeFile (const juce::MemoryBlock& content)
{
    const auto folder = target.getParentDirectory();
    FileModTime::beforeAccess (folder.getFullPathName());

    if (target == juce::File() || target.isDirectory() || SettingsPaths::createPrivateFolder (folder).failed())
        return false;

    // Only the name is taken from it: the file itself is created private, never by a stream
    // that would create it readable by everyone first.
    juce::TemporaryFile temp (target);

    if (! ApplicationSettings::writeNewPrivateFile (temp.getFile(), content.getData(), content.getSize()))
        return false;

    // A full disk can fail the last bytes silently: what landed is read back first.
    juce::MemoryBlock written;
    if (! temp.getFile().loadFileAsData (written) || written != content)
        return false;

    // The rename puts the private file in place: an older file readable by others is gone
    // with it.
    if (! temp.overwriteTargetFileWithTemporary())
        return false;

    // The rename lasts only once the folder's entry is on disk: a power loss could otherwise
    // bring the old file back.
    if (syncFolder (folder.getFullPathName()).failed())
        return false;

    std::function<void (const juce::File&)> hook;
    {
        const std::lock_guard<std::mutex> l (mutex);
        hook = folderSynced;
    }
    if (hook)
        hook (folder);
    return true;
}
