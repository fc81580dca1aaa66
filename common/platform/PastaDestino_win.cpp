// PastaDestino over Win32. Each folder is held by a handle that lets others read and write in it
// but neither rename nor delete it, so the paths built from it keep naming that same folder; those
// paths are absolute "\\?\" paths, so no device name (CON, NUL ...), trailing dot or space, or
// MAX_PATH limit changes what a name means. Reparse points (symbolic links, junctions) are opened
// as themselves and never entered.

#include "common/platform/PastaDestino.h"
#include "common/platform/CaminhoFinal_win.h"
#include "common/platform/ErroSistema_win.h"

#include "common/Error.h"
#include "common/platform/Handles.h"
#include "common/platform/TextoLargo_win.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <utility>

namespace lumbra {

namespace {

[[noreturn]] void Falha(const std::string& operacao, const std::string& assunto, DWORD codigo) {
    std::string mensagem = operacao;
    if (!assunto.empty()) mensagem += " " + assunto;
    throw Error(mensagem + ": " + TextoErroSistema(codigo));
}

bool NomeValido(const std::string& nome) {
    // ":" would name a stream of a file instead of a file.
    return !nome.empty() && nome != "." && nome != ".." && nome.find_first_of("/\\:") == std::string::npos;
}

// A name inside the folder, never a path.
void ConfereNome(const std::string& nome) {
    if (!NomeValido(nome)) throw Error("nome inválido dentro da pasta: \"" + nome + "\"");
}

std::wstring Junta(const std::wstring& pasta, const std::string& nome) {
    return pasta.empty() || pasta.back() == L'\\' ? pasta + Largo(nome, true) : pasta + L"\\" + Largo(nome, true);
}

std::string JuntaTexto(const std::string& pasta, const std::string& nome) {
    return pasta.empty() || pasta.back() == '\\' || pasta.back() == '/' ? pasta + nome : pasta + "\\" + nome;
}

// The absolute "\\?\" form of a path.
std::wstring Longo(const std::string& caminho) {
    std::wstring largo = Largo(caminho, true);
    if (largo.rfind(L"\\\\?\\", 0) == 0) return largo;
    DWORD n = GetFullPathNameW(largo.c_str(), 0, nullptr, nullptr);
    if (n == 0) Falha("abrir a pasta", caminho, GetLastError());
    std::wstring cheio(n, L'\0');
    DWORD m = GetFullPathNameW(largo.c_str(), n, cheio.data(), nullptr);
    if (m == 0 || m >= n) Falha("abrir a pasta", caminho, m == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW);
    cheio.resize(m);
    while (cheio.size() > 3 && cheio.back() == L'\\') cheio.pop_back();  // "C:\" keeps its own
    return ComPrefixoLongo(cheio);
}

// Listing is enough to hold a folder; the share mode lets others read and write in it, but not
// rename or delete it while it is held.
constexpr DWORD kAcessoPasta = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kPartilhaPasta = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE AbrePastaW(const std::wstring& caminho, bool entraEmLink) {
    return CreateFileW(caminho.c_str(), kAcessoPasta, kPartilhaPasta, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (entraEmLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

bool PastaDeVerdade(DWORD atributos) {
    return (atributos & FILE_ATTRIBUTE_DIRECTORY) && !(atributos & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The attributes of an open handle; INVALID_FILE_ATTRIBUTES with the error when unknown.
DWORD AtributosDe(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(h, &info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

// Removes a folder and what it holds. A reparse point inside is removed as itself: what it points
// to is never walked.
void RemoveArvore(const std::wstring& pasta) {
    WIN32_FIND_DATAW dados;
    const std::wstring padrao = pasta + L"\\*";
    BuscaWin busca(FindFirstFileExW(padrao.c_str(), FindExInfoBasic, &dados, FindExSearchNameMatch, nullptr, 0));
    while (busca) {
        const std::wstring_view nome = dados.cFileName;
        if (nome != L"." && nome != L"..") {
            const std::wstring item = pasta + L"\\" + dados.cFileName;
            if (dados.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesW(item.c_str(), dados.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
            if (PastaDeVerdade(dados.dwFileAttributes)) RemoveArvore(item);
            if (dados.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveDirectoryW(item.c_str());
            } else {
                DeleteFileW(item.c_str());
            }
        }
        if (!FindNextFileW(busca.get(), &dados)) break;
    }
    busca.Fecha();
    RemoveDirectoryW(pasta.c_str());
}

}  // namespace

// ------------------------------------------------------------------ ArquivoExclusivo

struct ArquivoExclusivo::Impl {
    HandleWin handle;
    std::string gravar;
};

ArquivoExclusivo::ArquivoExclusivo(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ArquivoExclusivo::~ArquivoExclusivo() = default;
ArquivoExclusivo::ArquivoExclusivo(ArquivoExclusivo&&) noexcept = default;
ArquivoExclusivo& ArquivoExclusivo::operator=(ArquivoExclusivo&&) noexcept = default;

void ArquivoExclusivo::Escreve(std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD pedaco = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD escritos = 0;
        if (!WriteFile(impl_->handle.get(), bytes.data(), pedaco, &escritos, nullptr))
            Falha(impl_->gravar, "", GetLastError());
        if (escritos == 0) Falha(impl_->gravar, "", ERROR_WRITE_FAULT);
        bytes.remove_prefix(escritos);
    }
}

void ArquivoExclusivo::DefineHora(std::time_t modificado) noexcept {
    // FILETIME counts 100 ns steps from 1601-01-01; time_t seconds from 1970-01-01.
    const long long passos = (static_cast<long long>(modificado) + 11644473600LL) * 10000000LL;
    if (passos < 0) return;
    ULARGE_INTEGER valor;
    valor.QuadPart = static_cast<ULONGLONG>(passos);
    FILETIME hora;
    hora.dwLowDateTime = valor.LowPart;
    hora.dwHighDateTime = valor.HighPart;
    SetFileTime(impl_->handle.get(), nullptr, nullptr, &hora);
}

void ArquivoExclusivo::Conclui() {
    if (!FlushFileBuffers(impl_->handle.get())) Falha(impl_->gravar, "", GetLastError());
    if (!impl_->handle.Fecha()) Falha(impl_->gravar, "", GetLastError());
}

// Windows has no flush of a whole file system for a program without administrator rights: each
// file is flushed as it is closed, and SincronizaTudo has nothing left to do.
void ArquivoExclusivo::ConcluiSemEsperar() { Conclui(); }

namespace {

std::optional<ArquivoExclusivo> Novo(const wchar_t* caminho, const TextosArquivo& textos) {
    // CREATE_NEW: any name already there, a link included, makes the creation fail; nothing is
    // replaced. Nobody else opens the file while it is being written.
    HandleWin h(CreateFileW(caminho, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) {
        const DWORD erro = GetLastError();
        if (erro == ERROR_FILE_EXISTS || erro == ERROR_ALREADY_EXISTS) return std::nullopt;
        Falha(textos.criar, "", erro);
    }
    auto impl = std::make_unique<ArquivoExclusivo::Impl>();
    impl->handle = std::move(h);
    impl->gravar = textos.gravar;
    return ArquivoExclusivo(std::move(impl));
}

}  // namespace

std::optional<ArquivoExclusivo> CriaArquivoExclusivo(const std::filesystem::path& caminho,
                                                     const TextosArquivo& textos) {
    return Novo(caminho.c_str(), textos);
}

// ------------------------------------------------------------------ PastaDestino

struct PastaDestino::Impl {
    HandleWin handle;
    std::wstring caminho;  // the "\\?\" form that the calls use
    std::string mostrado;  // UTF-8, as the messages show it
};

PastaDestino::PastaDestino(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PastaDestino::~PastaDestino() = default;
PastaDestino::PastaDestino(PastaDestino&&) noexcept = default;
PastaDestino& PastaDestino::operator=(PastaDestino&&) noexcept = default;

namespace {

PastaDestino Pasta(HandleWin handle, std::wstring caminho, std::string mostrado) {
    auto impl = std::make_unique<PastaDestino::Impl>();
    impl->handle = std::move(handle);
    impl->caminho = std::move(caminho);
    impl->mostrado = std::move(mostrado);
    return PastaDestino(std::move(impl));
}

}  // namespace

PastaDestino PastaDestino::Abre(const std::string& caminho) {
    HandleWin h(AbrePastaW(Longo(caminho), true));
    if (!h) Falha("abrir a pasta", caminho, GetLastError());
    const DWORD atributos = AtributosDe(h.get());
    if (atributos == INVALID_FILE_ATTRIBUTES) Falha("abrir a pasta", caminho, GetLastError());
    if (!(atributos & FILE_ATTRIBUTE_DIRECTORY)) Falha("abrir a pasta", caminho, ERROR_DIRECTORY);
    // The folder's own path, with the links along the way resolved: a link re-pointed later does
    // not move the names built from it away from the folder that is held.
    std::wstring real(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(h.get(), real.data(), static_cast<DWORD>(real.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) Falha("abrir a pasta", caminho, GetLastError());
        if (n < real.size()) {
            real.resize(n);
            break;
        }
        real.resize(n);
    }
    return Pasta(std::move(h), std::move(real), caminho);
}

Subpasta PastaDestino::AbreSubpasta(const std::string& nome) const {
    ConfereNome(nome);
    Subpasta sub;
    const std::wstring alvo = Junta(impl_->caminho, nome);
    HandleWin h(AbrePastaW(alvo, false));
    if (!h) {
        const DWORD erro = GetLastError();
        if (erro == ERROR_FILE_NOT_FOUND || erro == ERROR_PATH_NOT_FOUND) return sub;
        // A file that someone holds without sharing cannot be opened, but its kind can be seen.
        const DWORD atributos = GetFileAttributesW(alvo.c_str());
        if (atributos != INVALID_FILE_ATTRIBUTES && !PastaDeVerdade(atributos)) {
            sub.ocupada = true;
            return sub;
        }
        Falha("abrir a pasta", nome, erro);
    }
    const DWORD atributos = AtributosDe(h.get());
    if (atributos == INVALID_FILE_ATTRIBUTES) Falha("abrir a pasta", nome, GetLastError());
    if (!PastaDeVerdade(atributos)) {
        sub.ocupada = true;
        return sub;
    }
    sub.pasta = Pasta(std::move(h), alvo, JuntaTexto(impl_->mostrado, nome));
    return sub;
}

bool PastaDestino::CriaSubpasta(const std::string& nome) const {
    ConfereNome(nome);
    if (CreateDirectoryW(Junta(impl_->caminho, nome).c_str(), nullptr)) return true;
    const DWORD erro = GetLastError();
    if (erro == ERROR_ALREADY_EXISTS) return false;
    Falha("criar a pasta", nome, erro);
}

PastaDestino PastaDestino::CriaPastaTemporaria(const std::string& prefixo, std::string& nome) const {
    ConfereNome(prefixo);
    static constexpr char kLetras[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device semente;
    std::mt19937 gerador(semente());
    std::uniform_int_distribution<std::size_t> letra(0, sizeof kLetras - 2);
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        std::string candidato = prefixo;
        for (int i = 0; i < 6; ++i) candidato += kLetras[letra(gerador)];
        const std::wstring alvo = Junta(impl_->caminho, candidato);
        if (!CreateDirectoryW(alvo.c_str(), nullptr)) {
            const DWORD erro = GetLastError();
            if (erro == ERROR_ALREADY_EXISTS) continue;
            Falha("criar a pasta temporária em", impl_->mostrado, erro);
        }
        nome = candidato;
        const std::string mostrado = JuntaTexto(impl_->mostrado, candidato);
        // Hidden: the publishing search skips hidden folders, so what is in here is never sent.
        if (!SetFileAttributesW(alvo.c_str(), FILE_ATTRIBUTE_HIDDEN))
            Falha("criar a pasta temporária em", impl_->mostrado, GetLastError());
        HandleWin h(AbrePastaW(alvo, false));
        if (!h) Falha("abrir a pasta temporária", mostrado, GetLastError());
        const DWORD atributos = AtributosDe(h.get());
        if (atributos == INVALID_FILE_ATTRIBUTES) Falha("abrir a pasta temporária", mostrado, GetLastError());
        if (!PastaDeVerdade(atributos)) Falha("abrir a pasta temporária", mostrado, ERROR_DIRECTORY);
        return Pasta(std::move(h), alvo, mostrado);
    }
    Falha("criar a pasta temporária em", impl_->mostrado, ERROR_ALREADY_EXISTS);
}

std::optional<ArquivoExclusivo> PastaDestino::CriaArquivo(const std::string& nome, const TextosArquivo& textos) const {
    ConfereNome(nome);
    return Novo(Junta(impl_->caminho, nome).c_str(), textos);
}

bool PastaDestino::Move(const std::string& nome, const PastaDestino& destino, const std::string& novoNome) const {
    ConfereNome(nome);
    ConfereNome(novoNome);
    const std::wstring de = Junta(impl_->caminho, nome), para = Junta(destino.impl_->caminho, novoNome);
    // Without MOVEFILE_REPLACE_EXISTING a taken name fails the move; without MOVEFILE_COPY_ALLOWED
    // it never becomes a copy to another volume. Written through: on disk when it returns.
    if (MoveFileExW(de.c_str(), para.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD erro = GetLastError();
    if (erro == ERROR_ALREADY_EXISTS || erro == ERROR_FILE_EXISTS) return false;
    Falha("mover o arquivo para", novoNome, erro);
}

bool PastaDestino::RemoveArquivo(const std::string& nome) const noexcept {
    try {
        return NomeValido(nome) && DeleteFileW(Junta(impl_->caminho, nome).c_str());
    } catch (...) {
        return false;
    }
}

bool PastaDestino::RemovePasta(const std::string& nome) const noexcept {
    try {
        return NomeValido(nome) && RemoveDirectoryW(Junta(impl_->caminho, nome).c_str());
    } catch (...) {
        return false;
    }
}

void PastaDestino::RemovePastaInteira(const std::string& nome) const noexcept {
    try {
        if (!NomeValido(nome)) return;
        const std::wstring alvo = Junta(impl_->caminho, nome);
        // The folder itself must be a folder: a link in its place is removed, not walked.
        const DWORD atributos = GetFileAttributesW(alvo.c_str());
        if (atributos == INVALID_FILE_ATTRIBUTES) return;
        if (PastaDeVerdade(atributos)) {
            RemoveArvore(alvo);
        } else if (atributos & FILE_ATTRIBUTE_DIRECTORY) {
            RemoveDirectoryW(alvo.c_str());
        } else {
            DeleteFileW(alvo.c_str());
        }
    } catch (...) {
    }
}

// The moves are written through, and each file is flushed as it is closed: nothing is left to do.
void PastaDestino::SincronizaTudo() const {}

bool PastaDestino::TemArquivo(const std::string& nome) const noexcept {
    try {
        if (!NomeValido(nome)) return false;
        const DWORD atributos = GetFileAttributesW(Junta(impl_->caminho, nome).c_str());
        return atributos != INVALID_FILE_ATTRIBUTES &&
               !(atributos & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    } catch (...) {
        return false;
    }
}

std::vector<std::string> PastaDestino::SubpastasComPrefixo(const std::string& prefixo) const noexcept {
    std::vector<std::string> nomes;
    try {
        WIN32_FIND_DATAW dados;
        const std::wstring padrao = Junta(impl_->caminho, prefixo) + L"*";
        BuscaWin busca(FindFirstFileExW(padrao.c_str(), FindExInfoBasic, &dados, FindExSearchNameMatch, nullptr, 0));
        while (busca) {
            const std::string nome = Estreito(dados.cFileName);
            if (PastaDeVerdade(dados.dwFileAttributes) && nome.starts_with(prefixo) && NomeValido(nome))
                nomes.push_back(nome);
            if (!FindNextFileW(busca.get(), &dados)) break;
        }
    } catch (...) {
    }
    return nomes;
}

std::optional<std::uint64_t> PastaDestino::EspacoLivre() const noexcept {
    ULARGE_INTEGER livre;
    if (!GetDiskFreeSpaceExW(impl_->caminho.c_str(), &livre, nullptr, nullptr)) return std::nullopt;
    return static_cast<std::uint64_t>(livre.QuadPart);
}

// ------------------------------------------------------------------ paths

namespace {

// The path as the user knows it, without the "\\?\" prefix.
std::string Curto(const std::wstring& longo) { return Estreito(SemPrefixoLongo(longo)); }

}  // namespace

// Folders are created through their "\\?\" form: a plain path stops at MAX_PATH characters.
void CriaPastas(const std::string& caminho, std::vector<std::string>& criadas) {
    const std::wstring alvo = Longo(caminho);
    // The root is never created: "\\?\C:\" or "\\?\UNC\server\share\".
    std::size_t raiz = 7;
    if (alvo.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        const std::size_t servidor = alvo.find(L'\\', 8);
        const std::size_t compartilhamento = servidor == std::wstring::npos ? servidor : alvo.find(L'\\', servidor + 1);
        raiz = compartilhamento == std::wstring::npos ? alvo.size() : compartilhamento + 1;
    }
    std::vector<std::wstring> faltam;
    for (std::wstring p = alvo; p.size() > raiz;) {
        if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) break;
        const DWORD erro = GetLastError();
        if (erro != ERROR_FILE_NOT_FOUND && erro != ERROR_PATH_NOT_FOUND) Falha("abrir a pasta", Curto(p), erro);
        faltam.push_back(p);
        const std::size_t barra = p.find_last_of(L'\\');
        if (barra == std::wstring::npos) break;
        p.resize(barra);
    }
    for (auto it = faltam.rbegin(); it != faltam.rend(); ++it) {
        if (CreateDirectoryW(it->c_str(), nullptr)) {
            criadas.push_back(Curto(*it));
        } else if (const DWORD erro = GetLastError(); erro != ERROR_ALREADY_EXISTS) {
            Falha("criar a pasta", Curto(*it), erro);
        }
    }
}

bool RemovePastaVazia(const std::string& caminho) noexcept {
    try {
        return RemoveDirectoryW(Longo(caminho).c_str()) != 0;
    } catch (...) {
        return false;
    }
}

}  // namespace lumbra
