#pragma once
// How a path is written on this platform: the separator the programs put between a folder and a
// name, and what ends a folder in a path that a person or another program wrote (on Windows "/"
// as well as "\", and a drive's ":"), and whether the case of a name's letters tells files apart.

#include <cstddef>
#include <string_view>

namespace lumbra {

char SeparadorPasta();
bool EhSeparadorPasta(char c);
// Where the file's name begins in `path`: after its last separator (or a drive's ":"); 0 when it
// has none.
std::size_t InicioDoNome(std::string_view path);
// Whether two names that differ only in letter case name two files (POSIX file systems), rather
// than one file (Windows).
bool CaixaDistingueNomes();

}  // namespace lumbra
