#include "common/platform/ArquivoLido.h"

#include "common/Error.h"
#include "common/platform/TextoLargo_win.h"

#include <windows.h>

namespace lumbra {

namespace {

std::string Texto(const std::filesystem::path& path) { return Estreito(path.native()); }

[[noreturn]] void Falha(const char* operacao, const std::filesystem::path& path, DWORD erro) {
    char* texto = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   erro, 0, reinterpret_cast<LPSTR>(&texto), 0, nullptr);
    std::string mensagem = std::string(operacao) + " " + Texto(path) + ": " + (texto ? texto : "erro " + std::to_string(erro));
    if (texto) LocalFree(texto);
    while (!mensagem.empty() && (mensagem.back() == '\n' || mensagem.back() == '\r')) mensagem.pop_back();
    throw Error(mensagem);
}

}  // namespace

struct ArquivoLido::Impl {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::uint64_t tamanho = 0;
    ~Impl() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

ArquivoLido::ArquivoLido(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()), path_(path) {
    static constexpr const char* kOperacao = "Falha ao abrir o arquivo";
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself instead of its target; it is
    // then refused below.
    impl_->h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (impl_->h == INVALID_HANDLE_VALUE) Falha(kOperacao, path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(impl_->h, &info)) Falha(kOperacao, path, GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        throw Error(std::string(kOperacao) + " " + Texto(path) + ": é um link, que não é seguido");
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(impl_->h) != FILE_TYPE_DISK)
        throw Error(std::string(kOperacao) + " " + Texto(path) + ": não é um arquivo comum");
    impl_->tamanho = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

ArquivoLido::~ArquivoLido() = default;

std::uint64_t ArquivoLido::Tamanho() const { return impl_->tamanho; }

void ArquivoLido::Rebobina() {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(impl_->h, zero, nullptr, FILE_BEGIN)) Falha("Falha ao ler o arquivo", path_, GetLastError());
}

std::size_t ArquivoLido::Le(char* buffer, std::size_t size) {
    DWORD lidos = 0;
    const DWORD pedido = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!ReadFile(impl_->h, buffer, pedido, &lidos, nullptr)) Falha("Falha ao ler o arquivo", path_, GetLastError());
    return lidos;
}

bool EhLink(const std::filesystem::path& path) {
    const DWORD atributos = GetFileAttributesW(path.c_str());
    return atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace lumbra
