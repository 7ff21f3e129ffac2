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
    // The watch folder
    { "WatchFolder::listingArrived", "a listing's answer checks the folders and runs the import pass (imports, moves to Unreadable)" },
    { "WatchFolder::checkFolders", "switching the watch folder on, or a change of the output settings, checks its folders" },
    // The state tree's store
    { "ReportManager::saveState", "every store of the state leaves out a report folder that no longer exists: it checks both folders" },
    // Preferences
    { "FileReportPage::validate", "OK and Apply check the folders of the page" },
    { "FileReportPage::hasChanged", "the panel's refresh (its timer, every click) asks whether the page changed: the watch folder is checked" },
    { "FileReportPage::checkWatchFolderChoice", "a watch folder chosen with Browse is checked" },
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
