#pragma once
// The file search: folders walked with their sub-folders into file entries, "path|digits of the
// last-write time", the unit of the processed list.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbra {

struct ArquivoEncontrado {
    // Why a file found is never sent: the caller reports it and leaves it.
    enum class Recusa {
        Nenhuma,
        Link,           // a link matching the mask, or a folder of the walk found to be a link
        VariosNomes,    // a regular file with more than one name (a hard link)
        QuebraDeLinha,  // CR or LF in its path: no line of the processed list could hold its entry
        PastaOculta,    // a hidden or system sub-folder, never walked (its path and "|")
    };
    std::string entrada;  // path + "|" + DigitosDataHora(modificado); a folder's path + "|" for a link
    std::uint64_t tamanho = 0;
    std::chrono::system_clock::time_point modificado;
    Recusa recusa = Recusa::Nenhuma;
    std::string Caminho() const;
};

// Local date and time as day, month, four-digit year, hour, minutes, seconds (14 digits), or only
// the 8 digits of the date at exactly midnight, whatever the locale.
std::string DigitosDataHora(std::chrono::system_clock::time_point instante);

// The file's path in an entry: the text before its last "|" (the digits never hold one, a Linux
// file name may).
std::string CaminhoDaEntrada(std::string_view entrada);

// "folder/mask" split after the last path separator (on Windows also a drive colon).
std::pair<std::string, std::string> DivideFilespec(std::string_view filespec);

// Appends the files of `folder` that match `mask`, then walks its sub-folders (not hidden or system
// ones, never links) depth first, in name order. A folder that cannot be listed adds nothing. The
// folder is opened without following a link on its path and every sub-folder from its parent, so
// a folder swapped for a link is never walked. Files that must not be sent (see Recusa) are
// appended marked, for the caller to report and leave: links matching the mask, `folder` itself or
// a sub-folder met as a link (its path and "|"), hidden or system sub-folders (the same way; not
// the extraction's own work folders, which come and go), files with more than one name, paths with
// CR or LF.
//
// `filtro`, when given, is called as soon as files were appended (a folder's own files, or the
// mark of a folder met as a link), with where they begin in `out`: it may drop any of those while
// they are still in the processor's cache, and must leave the files before them as they are.
using FiltroDaBusca = std::function<void(std::vector<ArquivoEncontrado>& out, std::size_t inicio)>;
void BuscaArquivos(const std::string& folder, const std::string& mask, std::vector<ArquivoEncontrado>& out,
                   const FiltroDaBusca& filtro = {});

// Does the element `tag` of the text contain an element `chave` written without attributes?
bool TagExiste(const std::string& tag, const std::string& chave, const std::vector<std::string>& Texto);

}  // namespace lumbra
