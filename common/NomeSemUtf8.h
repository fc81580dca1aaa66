#pragma once
// Names that an archive stores without the UTF-8 flag are in the code page of the tool that wrote
// them: Windows' own compressed folders and most tools on Brazilian Windows write code page 850,
// tools that write the ANSI code page write Windows-1252. The same bytes read in the wrong one
// give "notaþÒo.xml" for "notação.xml"; the right one is the one that reads as Portuguese.

#include <string>
#include <string_view>

namespace lumbra {

// The name as UTF-8, read in code page 850 or in Windows-1252, whichever scores higher in
// PontosDeNomePortugues; 850 when both score the same.
std::string NomeSemUtf8(std::string_view bruto);

// How much a text looks like a Portuguese name. Each letter with an accent that Portuguese
// uses (á à â ã é ê í ó ô õ ú ü ç, in either case) and each ª º ° counts one for it; quotes and
// dashes count nothing; any other character above ASCII counts four against it. An accented letter
// that breaks Portuguese spelling counts two against it instead of one for it: an upper-case one
// inside a word that has lower-case letters ("CafÚ"), a lower-case one in an upper-case word
// ("RELATóRIO"), "ç" before anything but a, o or u, "ã" or "õ" before a letter other than o, e, s.
int PontosDeNomePortugues(std::u32string_view texto);

}  // namespace lumbra
