#pragma once
// The program's paths on which the guard still finds the message thread touching the file
// system, each known by one of our functions its stacks pass through. A record on one of them
// is printed ("[ FS GUARD ] ... still to move") and its test passes; any other record fails
// its test. Once a path has moved off the message thread, take its line out: the guard then
// fails every test that finds it again. KELVANE_FS_GUARD=fail makes these fail as well.

namespace kelvane::test::fileSystemGuard
{
struct PathToMove
{
    const char* function; // as the guard names it: "Class::function", without parameters
    const char* what;
};

inline constexpr PathToMove pathsToMove[] = {
    // The settings store
    { "InternalStateMasterModul::storeState", "every change of the state, and the autosave timer, store the settings" },
    { "ApplicationSettings::SettingsFile::propertyChanged", "every change of a setting writes the settings file" },
    { "ImportFilesTask::threadComplete", "the end of an import remembers the chooser's folder (a folder check and a settings write)" },
    { "quorix::CrashReporter::initializeImpl", "the crash reporter, started from another thread, sets up its folders in a message" },
    // Preferences
    { "quorix::DirectoryPathEditorValueSyncronizer::isWritable", "a folder typed into a path editor is checked on Return" },
    { "ProcessingPage::runFileChooser", "the profile import and export choosers start in the documents folder and list folders" },
    { "ProcessingPage::writeExport", "a profile export writes its file" },
    { "ProcessingPage::finishImport", "a profile import reads its file" },
    { "ProfileExchangeFile::targetNeedsConfirmation", "a profile export looks at its target" },
    // The main window
    { "Peer::openFilesWithChooser", "Open starts the chooser in the remembered folder and the framework's browser lists folders" },
    { "kelvane::SystemOpener::openFile", "opening a file or folder (a summary once written, a row's folder) checks that it exists, then waits up to 3 s for the desktop's opener" },
};
} // namespace kelvane::test::fileSystemGuard
