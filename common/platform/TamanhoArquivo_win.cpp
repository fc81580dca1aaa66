#include "common/Rotinas.h"

#include "common/Error.h"
#include "common/platform/Handles.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

namespace lumbra {

namespace {

// The path as UTF-8 text for messages (path::string() would use the ANSI code page).
std::string TextoDoCaminho(const std::filesystem::path& file) {
    const std::u8string u8 = file.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace

double TamanhoArquivo(const std::filesystem::path& file) {
    static constexpr const char* kOperacao = "Não foi possível abrir o arquivo";
    int fd = -1;
    // Shared with other readers and writers: a file being written elsewhere can still be measured.
    const errno_t erro = _wsopen_s(&fd, file.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    if (erro != 0) ThrowSystemError(kOperacao, TextoDoCaminho(file), erro);
    const Descritor arquivo(fd);
    struct _stat64 info {};
    if (_fstat64(arquivo.get(), &info) != 0) ThrowSystemError(kOperacao, TextoDoCaminho(file), errno);
    if ((info.st_mode & _S_IFMT) != _S_IFREG)
        throw Error(std::string(kOperacao) + " " + TextoDoCaminho(file) + ": não é um arquivo comum");
    // The full size, also past 2 GiB: a double holds every byte count up to 2^53 exactly.
    return static_cast<double>(info.st_size);
}

}  // namespace lumbra
