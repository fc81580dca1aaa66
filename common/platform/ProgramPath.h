#pragma once
// Where the running program's file is.

#include <filesystem>
#include <string>

namespace lumbra {

// Full path of the running program's file. Throws Error when the system cannot tell.
std::filesystem::path ProgramFilePath();

// A path that opens the running program's own file for reading. On Linux this is
// /proc/self/exe, which still reaches the running image after the file was renamed or replaced
// (the updater swaps program files); elsewhere it is ProgramFilePath().
std::filesystem::path ProgramFileForReading();

// The folder of the program's file as UTF-8 text, ending in a path separator.
std::string ProgramFolder();

}  // namespace lumbra
