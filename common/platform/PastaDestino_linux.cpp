// PastaDestino over POSIX: every operation is relative to a descriptor of the folder (openat,
// mkdirat, renameat2 ...), so a folder renamed or swapped for a link meanwhile never redirects it.

#include "common/platform/PastaDestino.h"

#include "common/Error.h"
#include "common/platform/Handles.h"

#include <cerrno>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lumbra {

namespace {

// A name inside the folder, never a path: a "/" would walk out of the folder the descriptor holds.
bool NomeValido(const std::string& nome) {
    return !nome.empty() && nome != "." && nome != ".." && nome.find('/') == std::string::npos;
}

void ConfereNome(const std::string& nome) {
    if (!NomeValido(nome)) throw Error("nome inválido dentro da pasta: \"" + nome + "\"");
}

int AbrePastaEm(int mae, const std::string& nome) {
    return ::openat(mae, nome.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// O_EXCL: any name already there, a link included, makes the creation fail; nothing is replaced.
constexpr int kCriaArquivo = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

// ------------------------------------------------------------------ ArquivoExclusivo

struct ArquivoExclusivo::Impl {
    Descritor fd;
    std::string gravar;
};

ArquivoExclusivo::ArquivoExclusivo(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ArquivoExclusivo::~ArquivoExclusivo() = default;
ArquivoExclusivo::ArquivoExclusivo(ArquivoExclusivo&&) noexcept = default;
ArquivoExclusivo& ArquivoExclusivo::operator=(ArquivoExclusivo&&) noexcept = default;

void ArquivoExclusivo::Escreve(std::string_view bytes) {
    const char* dados = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        ssize_t escritos = ::write(impl_->fd.get(), dados, n);
        if (escritos < 0) {
            if (errno == EINTR) continue;
            ThrowSystemError(impl_->gravar, "", errno);
        }
        dados += escritos;
        n -= static_cast<std::size_t>(escritos);
    }
}

void ArquivoExclusivo::DefineHora(std::time_t modificado) noexcept {
    const struct timespec horas[2] = {{0, UTIME_OMIT}, {modificado, 0}};
    ::futimens(impl_->fd.get(), horas);
}

void ArquivoExclusivo::Conclui() {
    if (::fsync(impl_->fd.get()) != 0) ThrowSystemError(impl_->gravar, "", errno);
    // Some file systems report a failed write only at the close.
    if (!impl_->fd.Fecha()) ThrowSystemError(impl_->gravar, "", errno);
}

void ArquivoExclusivo::ConcluiSemEsperar() {
    if (!impl_->fd.Fecha()) ThrowSystemError(impl_->gravar, "", errno);
}

namespace {

// The file just opened by `fd`; no file when the name was taken.
std::optional<ArquivoExclusivo> Novo(int fd, const TextosArquivo& textos) {
    if (fd < 0) {
        if (errno == EEXIST) return std::nullopt;
        ThrowSystemError(textos.criar, "", errno);
    }
    auto impl = std::make_unique<ArquivoExclusivo::Impl>();
    impl->fd = Descritor(fd);
    impl->gravar = textos.gravar;
    return ArquivoExclusivo(std::move(impl));
}

}  // namespace

std::optional<ArquivoExclusivo> CriaArquivoExclusivo(const std::filesystem::path& caminho,
                                                     const TextosArquivo& textos) {
    return Novo(::open(caminho.c_str(), kCriaArquivo, 0666), textos);
}

// ------------------------------------------------------------------ PastaDestino

struct PastaDestino::Impl {
    Descritor fd;
    std::string caminho;  // for the messages, and for what has no call relative to a descriptor
};

PastaDestino::PastaDestino(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PastaDestino::~PastaDestino() = default;
PastaDestino::PastaDestino(PastaDestino&&) noexcept = default;
PastaDestino& PastaDestino::operator=(PastaDestino&&) noexcept = default;

namespace {

PastaDestino Pasta(int fd, std::string caminho) {
    auto impl = std::make_unique<PastaDestino::Impl>();
    impl->fd = Descritor(fd);
    impl->caminho = std::move(caminho);
    return PastaDestino(std::move(impl));
}

std::string Junta(const std::string& pasta, const std::string& nome) {
    return pasta.empty() || pasta.back() == '/' ? pasta + nome : pasta + "/" + nome;
}

}  // namespace

PastaDestino PastaDestino::Abre(const std::string& caminho) {
    int fd = ::open(caminho.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ThrowSystemError("abrir a pasta", caminho, errno);
    return Pasta(fd, caminho);
}

Subpasta PastaDestino::AbreSubpasta(const std::string& nome) const {
    ConfereNome(nome);
    Subpasta sub;
    int fd = AbrePastaEm(impl_->fd.get(), nome);
    if (fd >= 0) {
        sub.pasta = Pasta(fd, Junta(impl_->caminho, nome));
    } else if (errno == ENOTDIR || errno == ELOOP) {
        sub.ocupada = true;
    } else if (errno != ENOENT) {
        ThrowSystemError("abrir a pasta", nome, errno);
    }
    return sub;
}

bool PastaDestino::CriaSubpasta(const std::string& nome) const {
    ConfereNome(nome);
    if (::mkdirat(impl_->fd.get(), nome.c_str(), 0777) == 0) return true;
    if (errno == EEXIST) return false;
    ThrowSystemError("criar a pasta", nome, errno);
}

PastaDestino PastaDestino::CriaPastaTemporaria(const std::string& prefixo, std::string& nome) const {
    ConfereNome(prefixo);
    std::string modelo = Junta(impl_->caminho, prefixo + "XXXXXX");
    if (!::mkdtemp(modelo.data())) ThrowSystemError("criar a pasta temporária em", impl_->caminho, errno);
    nome = modelo.substr(modelo.size() - prefixo.size() - 6);
    int fd = AbrePastaEm(impl_->fd.get(), nome);
    if (fd < 0) ThrowSystemError("abrir a pasta temporária", modelo, errno);
    return Pasta(fd, modelo);
}

std::optional<ArquivoExclusivo> PastaDestino::CriaArquivo(const std::string& nome, const TextosArquivo& textos) const {
    ConfereNome(nome);
    return Novo(::openat(impl_->fd.get(), nome.c_str(), kCriaArquivo, 0666), textos);
}

bool PastaDestino::Move(const std::string& nome, const PastaDestino& destino, const std::string& novoNome) const {
    ConfereNome(nome);
    ConfereNome(novoNome);
    const int de = impl_->fd.get(), para = destino.impl_->fd.get();
    if (::renameat2(de, nome.c_str(), para, novoNome.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) ThrowSystemError("mover o arquivo para", novoNome, errno);
    // A file system without RENAME_NOREPLACE: a hard link fails just the same on a taken name.
    if (::linkat(de, nome.c_str(), para, novoNome.c_str(), 0) == 0) {
        ::unlinkat(de, nome.c_str(), 0);
        return true;
    }
    if (errno == EEXIST) return false;
    ThrowSystemError("mover o arquivo para", novoNome, errno);
}

bool PastaDestino::RemoveArquivo(const std::string& nome) const noexcept {
    return NomeValido(nome) && ::unlinkat(impl_->fd.get(), nome.c_str(), 0) == 0;
}

bool PastaDestino::RemovePasta(const std::string& nome) const noexcept {
    return NomeValido(nome) && ::unlinkat(impl_->fd.get(), nome.c_str(), AT_REMOVEDIR) == 0;
}

void PastaDestino::RemovePastaInteira(const std::string& nome) const noexcept {
    if (!NomeValido(nome)) return;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(impl_->caminho) / nome, ec);
}

bool PastaDestino::TemArquivo(const std::string& nome) const noexcept {
    struct stat st;
    return NomeValido(nome) && ::fstatat(impl_->fd.get(), nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

void PastaDestino::SincronizaTudo() const {
    if (::syncfs(impl_->fd.get()) != 0) ThrowSystemError("gravar os arquivos em", impl_->caminho, errno);
}

std::vector<std::string> PastaDestino::SubpastasComPrefixo(const std::string& prefixo) const noexcept {
    std::vector<std::string> nomes;
    try {
        // A descriptor of its own, which the listing takes over: the folder's stays as it is.
        Descritor fd(::openat(impl_->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return nomes;
        struct FechaLista {
            void operator()(DIR* d) const { ::closedir(d); }
        };
        const std::unique_ptr<DIR, FechaLista> dir(::fdopendir(fd.get()));
        if (!dir) return nomes;
        fd.Solta();
        while (const struct dirent* e = ::readdir(dir.get())) {
            const std::string nome = e->d_name;
            if (!nome.starts_with(prefixo) || !NomeValido(nome)) continue;
            struct stat st;
            if (::fstatat(impl_->fd.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                nomes.push_back(nome);
        }
    } catch (...) {
    }
    return nomes;
}

std::optional<std::uint64_t> PastaDestino::EspacoLivre() const noexcept {
    struct statvfs st;
    if (::fstatvfs(impl_->fd.get(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// ------------------------------------------------------------------ paths

void CriaPastas(const std::string& caminho, std::vector<std::string>& criadas) {
    std::vector<std::string> faltam;
    for (std::filesystem::path p = caminho; !p.empty(); p = p.parent_path()) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) break;
        if (errno != ENOENT) ThrowSystemError("abrir a pasta", p.string(), errno);
        faltam.push_back(p.string());
        if (p == p.parent_path()) break;
    }
    for (auto it = faltam.rbegin(); it != faltam.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) == 0) {
            criadas.push_back(*it);
        } else if (errno != EEXIST) {
            ThrowSystemError("criar a pasta", *it, errno);
        }
    }
}

bool RemovePastaVazia(const std::string& caminho) noexcept { return ::rmdir(caminho.c_str()) == 0; }

}  // namespace lumbra
