// Folder listing over Win32. A folder is opened as itself (a link or junction in its place is not
// entered), the path the file system gives its handle must be the one asked for (no link or
// junction on the way), and it is held, while it is walked, by a handle that lets others read and
// write in it but neither rename nor delete it nor a folder above it: the paths built from it keep
// naming that same folder.

#include "common/platform/FileListing.h"
#include "common/platform/CaminhoFinal_win.h"
#include "common/platform/Handles.h"
#include "common/platform/TextoLargo_win.h"

#include <windows.h>


namespace lumbra {

namespace {

// FILETIME counts 100 ns steps from 1601-01-01; the system clock counts from 1970-01-01.
std::chrono::system_clock::time_point Instante(const FILETIME& ft) {
    ULARGE_INTEGER value;
    value.LowPart = ft.dwLowDateTime;
    value.HighPart = ft.dwHighDateTime;
    constexpr unsigned long long kEpochDiff = 116444736000000000ULL;
    auto ticks = static_cast<long long>(value.QuadPart - kEpochDiff);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ticks * 100)));
}

std::wstring Junta(const std::wstring& pasta, const std::wstring& nome) {
    return !pasta.empty() && pasta.back() == L'\\' ? pasta + nome : pasta + L"\\" + nome;
}

// The attributes and reparse tag of an open handle; false when they cannot be read.
bool Atributos(HANDLE h, FILE_ATTRIBUTE_TAG_INFO& marca) {
    return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &marca, sizeof marca) != 0;
}

bool EhLinkOuJuncao(const FILE_ATTRIBUTE_TAG_INFO& marca) {
    return (marca.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(marca.ReparseTag);
}

// Does a reparse point stand in the place of `cheio` or of a folder on its way? Only to tell why an
// open failed: the opens themselves are what keeps a link from being followed.
bool HaLinkNoCaminho(const std::wstring& cheio) {
    for (std::size_t fim = cheio.find(L'\\', 3); ; fim = cheio.find(L'\\', fim + 1)) {
        const std::wstring parte = cheio.substr(0, fim);
        const DWORD atributos = GetFileAttributesW(ComPrefixoLongo(parte).c_str());
        if (atributos == INVALID_FILE_ATTRIBUTES) return false;
        if (atributos & FILE_ATTRIBUTE_REPARSE_POINT) return true;
        if (fim == std::wstring::npos) return false;
    }
}

// Opens a file or folder at the absolute path `cheio` as itself, checked to lie where the path
// says, and gives its attributes in `marca`; `estado` tells why not when the handle is empty.
HandleWin AbreConferido(const std::wstring& cheio, DWORD acesso, DWORD partilha, PastaAberta::Estado& estado,
                        FILE_ATTRIBUTE_TAG_INFO& marca) {
    HandleWin h(CreateFileW(ComPrefixoLongo(cheio).c_str(), acesso, partilha, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    estado = PastaAberta::Estado::Ausente;
    if (!h) {
        if (HaLinkNoCaminho(cheio)) estado = PastaAberta::Estado::Link;
        return {};
    }
    if (!Atributos(h.get(), marca)) return {};
    if (EhLinkOuJuncao(marca) || !CaminhoConfere(h.get(), cheio)) {
        estado = PastaAberta::Estado::Link;
        return {};
    }
    estado = PastaAberta::Estado::Aberta;
    return h;
}

}  // namespace

struct PastaAberta::Impl {
    HandleWin h;
    std::wstring caminho;  // absolute, without "\\?\"
    Estado estado = Estado::Ausente;

    void Abre(const std::wstring& cheio) {
        // Listing is enough to hold a folder; others may read and write in it, not rename or delete it.
        FILE_ATTRIBUTE_TAG_INFO marca{};
        HandleWin aberto = AbreConferido(cheio, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, estado, marca);
        if (!aberto) return;
        if (!(marca.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            estado = Estado::Ausente;
            return;
        }
        h = std::move(aberto);
        caminho = cheio;
    }
};

PastaAberta::PastaAberta() : impl_(std::make_unique<Impl>()) {}

PastaAberta::PastaAberta(const std::string& folder) : PastaAberta() {
    std::wstring cheio = CaminhoAbsoluto(Largo(folder));
    // "C:\" keeps its own separator.
    while (cheio.size() > 3 && cheio.back() == L'\\') cheio.pop_back();
    if (!cheio.empty()) impl_->Abre(cheio);
}

PastaAberta::~PastaAberta() = default;
PastaAberta::PastaAberta(PastaAberta&&) noexcept = default;
PastaAberta& PastaAberta::operator=(PastaAberta&&) noexcept = default;

PastaAberta::Estado PastaAberta::estado() const { return impl_->estado; }

PastaAberta PastaAberta::Subpasta(const std::string& nome) const {
    PastaAberta sub;
    if (impl_->estado == Estado::Aberta) sub.impl_->Abre(Junta(impl_->caminho, Largo(nome)));
    return sub;
}

void PastaAberta::Lista(std::vector<ItemPasta>& items) const {
    std::size_t n = 0;
    WIN32_FIND_DATAW data;
    BuscaWin find;
    if (impl_->estado == Estado::Aberta) {
        // The folder is held: its path names it as long as it is walked.
        find.Troca(FindFirstFileExW(ComPrefixoLongo(Junta(impl_->caminho, L"*")).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                    nullptr, FIND_FIRST_EX_LARGE_FETCH));
    }
    for (bool mais = static_cast<bool>(find); mais; mais = FindNextFileW(find.get(), &data)) {
        const std::wstring_view nome = data.cFileName;
        if (nome == L"." || nome == L"..") continue;
        const bool pasta = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool link = false;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A folder behind a reparse point is never walked (it could loop). A link or junction
            // is listed as a link, never followed; other reparse points on files (a cloud
            // client's files) are the files themselves.
            if (pasta) continue;
            link = IsReparseTagNameSurrogate(data.dwReserved0);
        }
        if (n == items.size()) items.emplace_back();
        ItemPasta& item = items[n++];
        item.nome = Estreito(nome);
        item.pasta = pasta;
        item.link = link;
        item.oculta = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        item.sistema = (data.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0;
        // The listing does not tell how many names a file has; ArquivoLido refuses a file with
        // more than one when it is opened.
        item.nomes = 1;
        item.tamanho = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        item.modificado = Instante(data.ftLastWriteTime);
    }
    items.resize(n);
    OrdenaPorNome(items);
}

bool ConsultaArquivo(const std::string& path, std::uint64_t& tamanho, std::chrono::system_clock::time_point& modificado) {
    PastaAberta::Estado estado;
    FILE_ATTRIBUTE_TAG_INFO marca{};
    const HandleWin h = AbreConferido(CaminhoAbsoluto(Largo(path)), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, estado, marca);
    BY_HANDLE_FILE_INFORMATION info;
    if (!h || !GetFileInformationByHandle(h.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    tamanho = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    modificado = Instante(info.ftLastWriteTime);
    return true;
}

bool ApagaArquivo(const std::string& path) {
    // The file itself (a link in its place is deleted as itself), checked to lie where the path says.
    const std::wstring cheio = CaminhoAbsoluto(Largo(path));
    const HandleWin h(CreateFileW(ComPrefixoLongo(cheio).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h || !CaminhoConfere(h.get(), cheio)) return false;
    FILE_DISPOSITION_INFO apagar{};
    apagar.DeleteFile = TRUE;
    return SetFileInformationByHandle(h.get(), FileDispositionInfo, &apagar, sizeof apagar) != 0;
}

}  // namespace lumbra
