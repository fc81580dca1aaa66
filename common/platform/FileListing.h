#pragma once
// Listing folders with the attributes the file search needs, and reaching the files found, without
// ever following a link: the service runs with the computer's highest rights, and a link put in
// place of a watched folder, of a folder above it or of one below it must not make it list, send or
// delete another folder's files.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumbra {

struct ItemPasta {
    std::string nome;   // the name as the file system lists it (UTF-8 inside the programs)
    bool pasta = false;
    bool oculta = false;   // hidden: on Linux a name that begins with "."
    bool sistema = false;  // system file or folder (Windows only)
    bool link = false;     // a link (on Windows a reparse point): never followed, never walked
    // How many names (hard links) the file has, where the listing tells (POSIX); 1 elsewhere.
    std::uint32_t nomes = 1;
    std::uint64_t tamanho = 0;
    std::chrono::system_clock::time_point modificado;  // last write, full precision
};

// A folder opened for listing. The folder named, and every folder on its path, is opened from the
// one before it without following a link, and a sub-folder from its parent's handle: a folder
// swapped for a link at any moment is met as the link it is, never walked.
class PastaAberta {
public:
    enum class Estado {
        Aberta,
        Ausente,  // does not exist, is no folder or cannot be read
        Link,     // a link stands in the place of the folder or of one on its path
    };

    // `folder` as the service names it: absolute, or relative to the current folder.
    explicit PastaAberta(const std::string& folder);
    ~PastaAberta();
    PastaAberta(PastaAberta&&) noexcept;
    PastaAberta& operator=(PastaAberta&&) noexcept;

    Estado estado() const;
    // The entries except "." and "..", sorted by name so that the order is the same from run to
    // run; none unless the folder is open. A link is listed as a file marked `link`, with its own
    // size and time, never as a folder.
    std::vector<ItemPasta> Lista() const;
    // The same into `items`, whose elements (and the room of their names) are reused: a walk
    // lists folder after folder.
    void Lista(std::vector<ItemPasta>& items) const;
    // A sub-folder (a name that Lista gave), opened from this folder.
    PastaAberta Subpasta(const std::string& nome) const;

private:
    PastaAberta();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sorts `items` by name, byte by byte: the order of Lista on every platform. Names of one folder
// often share a long beginning ("NFe3517..."): each is compared first by the eight bytes after
// what all of them share, taken as one number, and in full only when those are equal.
void OrdenaPorNome(std::vector<ItemPasta>& items);

// The entries of `folder` (PastaAberta(folder).Lista()).
std::vector<ItemPasta> ListaPasta(const std::string& folder);

// Size and last-write time of one file as they are now; false when it cannot be read, is not a
// regular file, is a link or lies below one.
bool ConsultaArquivo(const std::string& path, std::uint64_t& tamanho, std::chrono::system_clock::time_point& modificado);

// Deletes one file; a link on its path is never followed (a link in its place is deleted itself).
// False when it could not be deleted.
bool ApagaArquivo(const std::string& path);

}  // namespace lumbra
