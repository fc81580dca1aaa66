#pragma once
// ZipArchive: the archive operations of the ZIP extraction task, over libzip.
//
// An archive is outside input. Its entries are laid out only inside the destination folder,
// within limits on entry count and expanded size, and an archive is extracted wholly or not at
// all: nothing of a failed extraction is left in the destination folder. Files already there are
// never replaced; a name that is taken gets " (1)", " (2)" ... before its extension.

#include "common/FileNames.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct zip;  // libzip's zip_t

namespace lumbra {

// Limits per archive; an archive over either is refused as a whole. The expanded size is counted
// on the bytes actually read, not only on the sizes the archive declares.
inline constexpr std::uint64_t kZipMaxEntradas = 10'000;
inline constexpr std::uint64_t kZipMaxBytesExpandidos = std::uint64_t{1} << 30;  // 1 GiB

// What the destination's file system keeps free however large the archive: an extraction that
// would go below it is refused.
inline constexpr std::uint64_t kZipReservaLivre = std::uint64_t{512} << 20;  // 512 MiB

struct LimitesZip {
    std::uint64_t entradas = kZipMaxEntradas;
    std::uint64_t bytesExpandidos = kZipMaxBytesExpandidos;
    std::uint64_t reservaLivre = kZipReservaLivre;
    // Bytes of a file or folder name in the destination: a longer one is shortened, its extension
    // kept, rather than failing the whole archive where the file system refuses it.
    std::size_t nome = kMaxNomeGravado;
};

// Results of Unzip besides a count of files.
inline constexpr int kUnzipFalhou = -1;        // not extracted, the reason in LastErrorText
inline constexpr int kUnzipAdiado = -2;        // bigger than what the caller still allowed: not tried
inline constexpr int kUnzipInterrompido = -3;  // a stop request came between two entries

class ZipArchive {
public:
    // `parar` is asked between entries; when it says so, the extraction gives up and takes back
    // what it wrote.
    explicit ZipArchive(LimitesZip limites = {}, std::function<bool()> parar = {});
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens the archive for reading, closing the one that was open. 1 when it opened; 0 when not,
    // with the reason in LastErrorText.
    int OpenZip(const std::string& path);

    // Extracts every entry of the open archive under destFolder (created when missing) and returns
    // the number of files written. On any failure returns kUnzipFalhou with the reason in
    // LastErrorText, and destFolder is left as it was; likewise kUnzipInterrompido on a stop
    // request. An archive whose declared size is over `orcamento` bytes is not tried:
    // kUnzipAdiado.
    int Unzip(const std::string& destFolder, std::uint64_t orcamento = UINT64_MAX);

    // The bytes the last successful Unzip wrote.
    std::uint64_t BytesExtraidos() const { return extraidos_; }

    // Removes the work folders that an extraction cut short (a crash, a kill) left in destFolder,
    // known by their mark inside (an empty one without it goes too); returns their names. A
    // folder of that name that a user made, or that an archive brought, is left alone.
    static std::vector<std::string> RemoveRestos(const std::string& destFolder);

    // Releases the open archive's file, so that it can be deleted.
    void CloseZip();

    // The description of the last failure of OpenZip or Unzip.
    std::string LastErrorText() const { return erro_; }

private:
    struct FechaZip {
        void operator()(zip* z) const;
    };
    int Extrai(const std::string& destFolder, std::uint64_t orcamento);

    std::unique_ptr<zip, FechaZip> zip_;
    std::string caminho_;
    std::string erro_;
    LimitesZip limites_;
    std::function<bool()> parar_;
    std::uint64_t extraidos_ = 0;
};

// The folder and file names under the destination folder for a name stored in an archive: "\"
// separates like "/", and empty and "." components are dropped. Throws Error naming the entry when
// the name is empty, not valid UTF-8, holds a control character, is absolute, holds ":" (a drive
// letter, or a Windows stream name) or climbs with "..". The result may be empty ("./").
std::vector<std::string> ComponentesDaEntrada(std::string_view nome);

// A name as an archive stores it, as UTF-8: valid UTF-8 stays as it is, anything else is read as
// code page 850 or Windows-1252, whichever gives a Portuguese name (NomeSemUtf8); direction marks
// and overrides are dropped.
std::string NomeDaEntrada(std::string_view bruto);

// "nota.xml", 2 -> "nota (2).xml"; a name without an extension (or one that starts with its only
// dot, ".config") gets the number at its end.
std::string NomeNumerado(std::string_view nome, unsigned n);

// Whether `nome` is one of the hidden work folders an extraction writes into before moving its
// files into place (they come and go with each archive).
bool PastaDeTrabalhoZip(std::string_view nome);

}  // namespace lumbra
