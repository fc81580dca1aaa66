#pragma once
// Listing one folder with the attributes the file search needs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumbra {

struct ItemPasta {
    std::string nome;   // the name as the file system lists it (UTF-8 inside the programs)
    bool pasta = false;
    bool oculta = false;   // hidden: on Linux a name that begins with "."
    bool sistema = false;  // system file or folder (Windows only)
    bool link = false;     // a link (on Windows a reparse point): never followed, never walked
    std::uint64_t tamanho = 0;
    std::chrono::system_clock::time_point modificado;  // last write, full precision
};

// The entries of `folder` except "." and "..", sorted by name so that the order is the same from
// run to run. A folder that does not exist or cannot be read gives no entries. A link is listed
// as a file marked `link`, with its own size and time, never as a folder, so a walk never loops
// and nothing follows it by mistake.
std::vector<ItemPasta> ListaPasta(const std::string& folder);

// Size and last-write time of one file as they are now; false when it cannot be read or is a link.
bool ConsultaArquivo(const std::string& path, std::uint64_t& tamanho, std::chrono::system_clock::time_point& modificado);

}  // namespace lumbra
