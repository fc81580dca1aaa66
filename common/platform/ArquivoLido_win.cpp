#include "common/platform/ArquivoLido.h"
#include "common/platform/ErroSistema_win.h"

#include "common/Error.h"
#include "common/platform/CaminhoFinal_win.h"
#include "common/platform/Handles.h"
#include "common/platform/TextoLargo_win.h"

#include <windows.h>

namespace lumbra {

namespace {

std::string Texto(const std::filesystem::path& path) { return Estreito(path.native()); }

[[noreturn]] void Falha(const char* operacao, const std::filesystem::path& path, DWORD erro) {
    throw Error(std::string(operacao) + " " + Texto(path) + ": " + TextoErroSistema(erro));
}

}  // namespace

struct ArquivoLido::Impl {
    HandleWin h;
    std::uint64_t tamanho = 0;
};

ArquivoLido::ArquivoLido(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()), path_(path) {
    static constexpr const char* kOperacao = "Falha ao abrir o arquivo";
    constexpr DWORD kPartilha = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself instead of its target.
    impl_->h.Troca(CreateFileW(path.c_str(), GENERIC_READ, kPartilha, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!impl_->h) Falha(kOperacao, path, GetLastError());
    FILE_ATTRIBUTE_TAG_INFO marca{};
    if (!GetFileInformationByHandleEx(impl_->h.get(), FileAttributeTagInfo, &marca, sizeof marca))
        Falha(kOperacao, path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(impl_->h.get(), &info)) Falha(kOperacao, path, GetLastError());
    if (marca.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Links and junctions name another file; other reparse points (files kept by a cloud
        // client) are the file itself, read through their driver by an ordinary open.
        if (IsReparseTagNameSurrogate(marca.ReparseTag))
            throw Error(std::string(kOperacao) + " " + Texto(path) + ": é um link, que não é seguido");
        HandleWin direto(CreateFileW(path.c_str(), GENERIC_READ, kPartilha, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!direto) Falha(kOperacao, path, GetLastError());
        BY_HANDLE_FILE_INFORMATION outro{};
        const bool mesmo = GetFileInformationByHandle(direto.get(), &outro) &&
                           outro.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
                           outro.nFileIndexHigh == info.nFileIndexHigh && outro.nFileIndexLow == info.nFileIndexLow;
        impl_->h = std::move(direto);
        // Swapped for a link between the two opens: the second reached another file.
        if (!mesmo) throw Error(std::string(kOperacao) + " " + Texto(path) + ": é um link, que não é seguido");
        info = outro;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(impl_->h.get()) != FILE_TYPE_DISK)
        throw Error(std::string(kOperacao) + " " + Texto(path) + ": não é um arquivo comum");
    // The folders on the way were followed by the open: the file must lie where the path says.
    if (!CaminhoConfere(impl_->h.get(), path.native()))
        throw Error(std::string(kOperacao) + " " + Texto(path) + ": há um link no caminho, que não é seguido");
    // Another name of a file that lies elsewhere (a hard link) would give its content away.
    if (info.nNumberOfLinks > 1)
        throw Error(std::string(kOperacao) + " " + Texto(path) + ": o arquivo tem mais de um nome (link físico), que não é lido");
    impl_->tamanho = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

ArquivoLido::~ArquivoLido() = default;

std::uint64_t ArquivoLido::Tamanho() const { return impl_->tamanho; }

void ArquivoLido::Rebobina() {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(impl_->h.get(), zero, nullptr, FILE_BEGIN)) Falha("Falha ao ler o arquivo", path_, GetLastError());
}

std::size_t ArquivoLido::Le(char* buffer, std::size_t size) {
    DWORD lidos = 0;
    const DWORD pedido = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!ReadFile(impl_->h.get(), buffer, pedido, &lidos, nullptr)) Falha("Falha ao ler o arquivo", path_, GetLastError());
    return lidos;
}

bool EhLink(const std::filesystem::path& path) {
    // The reparse tag comes with the listing of the name itself.
    WIN32_FIND_DATAW data;
    const BuscaWin busca(FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (!busca) return false;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(data.dwReserved0);
}

}  // namespace lumbra
