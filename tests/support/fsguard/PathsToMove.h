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
    // The framework's own file browser (juce::FileChooser::showDialog), built on the message
    // thread once our start folder has been found on a thread: not ours to move.
    { "ProcessingPage::runFileChooser",
      "the profile choosers' browser as the framework builds it: FileBrowserComponent's constructor and setRoot check the start "
      "folder (File::isDirectory), DirectoryContentsList::refresh opens it (File::isDirectory, then RangedDirectoryIterator: "
      "opendir, readdir and a stat of the first entry), the list of places reads the user folders (File::getSpecialLocation, "
      "~/.config/user-dirs.dirs), FileChooserDialogBox::selectionChanged looks at the selection (File::isDirectory), and the X "
      "cursor library loads its theme (~/.icons, ~/.Xdefaults) for the browser's first cursors" },
    { "PeerCommands::chooseFilesToOpen",
      "Open's browser as the framework builds it: the same calls as for ProcessingPage::runFileChooser (FileBrowserComponent, "
      "DirectoryContentsList::refresh, the places list, FileChooserDialogBox::selectionChanged, the X cursor theme)" },
};
} // namespace kelvane::test::fileSystemGuard
