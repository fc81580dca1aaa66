#pragma once
// Windows: whether a link or a junction stood on the way to an open file or folder. A handle opened
// with FILE_FLAG_OPEN_REPARSE_POINT is the last name itself, but the folders before it are
// followed; the path the file system gives the handle tells where the open really led.

#include <windows.h>

#include <string>

namespace lumbra {

// The "\\?\" form of an absolute path ("\\?\UNC\server\share\..." for a network path): no
// MAX_PATH limit, no name reinterpreted.
std::wstring ComPrefixoLongo(const std::wstring& cheio);
// The path without its "\\?\" prefix, when it has one: as the user knows it.
std::wstring SemPrefixoLongo(const std::wstring& caminho);

// The absolute form of a path ("C:\pasta\nome"), without the "\\?\" prefix; empty when it has none.
std::wstring CaminhoAbsoluto(const std::wstring& caminho);

// True when the open handle `h` is the file or folder that the absolute path `caminho` names with
// no link or junction on its way: the path the file system gives the handle equals `caminho` with
// its drive or share resolved as the system maps it (a SUBST or network drive) and its short names
// made long, without regard to case.
bool CaminhoConfere(HANDLE h, const std::wstring& caminho);

}  // namespace lumbra
