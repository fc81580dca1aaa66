#pragma once
// PastaDestino: a folder held open, and the few operations that lay files out inside it from
// outside input without ever following a link and without ever replacing a name that is taken.
//
// Names given to the methods are single names inside the folder, never paths. A link (on Windows
// any reparse point: symbolic link, junction) found under a name is never entered: for these
// operations it is a name taken by something that is not a folder. Failures of the system throw
// Error naming the operation and the name; a name that is taken is an answer, not a failure.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// How a file is named in the errors of its creation and of its writing, each as the whole text
// before ": <reason>", for example "criar o arquivo da entrada \"a.xml\"".
struct TextosArquivo {
    std::string criar;
    std::string gravar;
};

// A file that was just created, open for writing; nobody else's file is ever behind it. Closed by
// Conclui, or by the destructor; the destructor does not remove it (its creator does that).
class ArquivoExclusivo {
public:
    struct Impl;  // the platform's handle; only the platform file builds one
    explicit ArquivoExclusivo(std::unique_ptr<Impl> impl);
    ~ArquivoExclusivo();
    ArquivoExclusivo(ArquivoExclusivo&&) noexcept;
    ArquivoExclusivo& operator=(ArquivoExclusivo&&) noexcept;

    // Appends all the bytes; throws Error "<gravar>: <reason>".
    void Escreve(std::string_view bytes);
    // The file's last-write time. Best effort: a file system that keeps no such time is no failure.
    void DefineHora(std::time_t modificado) noexcept;
    // On disk, then closed; throws Error "<gravar>: <reason>" (some file systems report a failed
    // write only here).
    void Conclui();
    // Closed, on disk only after the folder's SincronizaTudo: for many files at once, where one
    // flush of the whole file system costs far less than one per file. Throws like Conclui.
    void ConcluiSemEsperar();

private:
    std::unique_ptr<Impl> impl_;
};

struct Subpasta;

class PastaDestino {
public:
    struct Impl;  // the platform's handle; only the platform file builds one
    explicit PastaDestino(std::unique_ptr<Impl> impl);
    ~PastaDestino();
    PastaDestino(PastaDestino&&) noexcept;
    PastaDestino& operator=(PastaDestino&&) noexcept;

    // The folder at `caminho` (UTF-8). Links along the path are followed: the path is the user's
    // choice. Throws Error "abrir a pasta <caminho>: <reason>".
    static PastaDestino Abre(const std::string& caminho);

    // The sub-folder `nome`. Neither `pasta` nor `ocupada` when nothing has the name. Throws Error
    // "abrir a pasta <nome>: <reason>" on any other failure.
    Subpasta AbreSubpasta(const std::string& nome) const;

    // Creates the sub-folder `nome`; false when the name is already taken (by anything).
    // Throws Error "criar a pasta <nome>: <reason>".
    bool CriaSubpasta(const std::string& nome) const;

    // Creates a hidden work folder "<prefixo><6 random characters>" inside this folder and opens it
    // (Linux: only this user may enter it; Windows: it carries the hidden attribute). `nome`
    // receives its name as soon as it exists, so that a failure to open it still says what to
    // remove. Throws Error "criar a pasta temporária em <path>: <reason>" or "abrir a pasta
    // temporária <path>: <reason>".
    PastaDestino CriaPastaTemporaria(const std::string& prefixo, std::string& nome) const;

    // Creates the new file `nome` for writing; std::nullopt when the name is already taken (by
    // anything, a link included). Throws Error "<textos.criar>: <reason>".
    std::optional<ArquivoExclusivo> CriaArquivo(const std::string& nome, const TextosArquivo& textos) const;

    // Moves the file `nome` of this folder to `novoNome` in `destino` (this same folder or another
    // one on the same volume). false when `novoNome` is taken: nothing is ever replaced. Throws
    // Error "mover o arquivo para <novoNome>: <reason>".
    bool Move(const std::string& nome, const PastaDestino& destino, const std::string& novoNome) const;

    // Removing, for taking work back; false (or nothing) when it could not be done. RemovePasta
    // removes an empty folder only; RemovePastaInteira removes a folder with all it holds, links
    // inside it as links, never what they lead to.
    bool RemoveArquivo(const std::string& nome) const noexcept;
    bool RemovePasta(const std::string& nome) const noexcept;
    void RemovePastaInteira(const std::string& nome) const noexcept;

    // Everything written to this folder's file system on disk, the files closed with
    // ConcluiSemEsperar included. Throws Error "gravar os arquivos em <path>: <reason>".
    void SincronizaTudo() const;

    // Whether `nome` is a file in this folder (not a folder, not a link). Best effort: false when
    // it cannot tell.
    bool TemArquivo(const std::string& nome) const noexcept;

    // The names of the real folders (never links) in this folder that begin with `prefixo`.
    // Best effort: empty when the folder cannot be listed.
    std::vector<std::string> SubpastasComPrefixo(const std::string& prefixo) const noexcept;

    // Bytes that may still be written to this folder's file system; nothing when it cannot tell.
    std::optional<std::uint64_t> EspacoLivre() const noexcept;

private:
    std::unique_ptr<Impl> impl_;
};

// What AbreSubpasta found under a name.
struct Subpasta {
    std::optional<PastaDestino> pasta;  // the folder, when the name is a folder
    bool ocupada = false;               // the name is held by a file, a link or anything but a folder
};

// Creates the folder `caminho` (UTF-8) and its missing parents. Each folder created is added to
// `criadas` (outermost first) as soon as it exists, so that a failure halfway still says what to
// remove. Throws Error "criar a pasta <path>: <reason>" or "abrir a pasta <path>: <reason>".
void CriaPastas(const std::string& caminho, std::vector<std::string>& criadas);

// Removes the folder `caminho` when it is empty; false when it could not.
bool RemovePastaVazia(const std::string& caminho) noexcept;

// Creates the new file at `caminho` for writing; std::nullopt when the name is already taken (by
// anything, a link included). Throws Error "<textos.criar>: <reason>".
std::optional<ArquivoExclusivo> CriaArquivoExclusivo(const std::filesystem::path& caminho,
                                                     const TextosArquivo& textos);

}  // namespace lumbra
