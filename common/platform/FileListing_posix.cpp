/*
 * Lists, queries and deletes files through folder descriptors instead of whole paths, so that a
 * link is never followed. AbrePastaSemLinks walks a path one component at a time, and the listing,
 * ConsultaArquivo and ApagaArquivo then act on names relative to the descriptor it ends with. The
 * reason for a failed open travels in errno up to Adota, which tells a link from an absent folder
 * by ELOOP.
 */
#include "common/platform/FileListing.h"
#include "common/platform/PastaSemLinks_posix.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbra {

namespace {

std::chrono::system_clock::time_point Instante(const struct timespec& ts) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                        std::chrono::nanoseconds(ts.tv_nsec)));
}

// Opens `nome` inside `pasta`, refusing a link. On failure errno is ELOOP exactly when a link was
// found in its place; otherwise it keeps the reason openat gave, such as ENOENT.
int AbreEm(int pasta, const char* nome, int flags) {
    int fd;
    do {
        fd = ::openat(pasta, nome, flags | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != ELOOP) {
        // Some systems answer a link met with O_DIRECTORY with ENOTDIR instead of ELOOP.
        const int erro = errno;
        struct stat st {};
        errno = (::fstatat(pasta, nome, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) ? ELOOP : erro;
    }
    return fd;
}

// Folders on the way are only passed through: they need no right to be read.
#ifdef O_PATH
constexpr int kPassagem = O_PATH | O_DIRECTORY;
#else
constexpr int kPassagem = O_RDONLY | O_DIRECTORY;
#endif

}  // namespace

// Splits a path into its folder and last name: "/a/b/" gives "/a" and "b", "/x" gives "/" and "x",
// "x" gives "." and "x". For "/" the name is empty, and the calls made with it fail.
std::pair<std::string, std::string> PastaENome(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const std::size_t barra = p.rfind('/');
    if (barra == std::string::npos) return {".", p};
    return {barra == 0 ? "/" : p.substr(0, barra), p.substr(barra + 1)};
}

Descritor AbrePastaSemLinks(const std::string& folder) {
    Descritor atual(::open(!folder.empty() && folder[0] == '/' ? "/" : ".", kPassagem | O_CLOEXEC));
    if (!atual) return atual;
    std::vector<std::string> partes;
    // Empty and "." components are dropped: "/dados/./nfe/" gives "dados" and "nfe". A ".." is
    // kept and opened like any other name.
    for (std::size_t inicio = 0; inicio <= folder.size();) {
        std::size_t fim = folder.find('/', inicio);
        if (fim == std::string::npos) fim = folder.size();
        if (fim > inicio && folder.compare(inicio, fim - inicio, ".") != 0) partes.push_back(folder.substr(inicio, fim - inicio));
        inicio = fim + 1;
    }
    // The folder itself is opened for reading, those on its way only passed through.
    for (std::size_t i = 0; i < partes.size(); ++i) {
        Descritor proxima(AbreEm(atual.get(), partes[i].c_str(), i + 1 == partes.size() ? O_RDONLY | O_DIRECTORY : kPassagem));
        if (!proxima) {
            // errno tells why, whatever closing the folder before does to it.
            const int erro = errno;
            atual.Fecha();
            errno = erro;
            return proxima;
        }
        atual = std::move(proxima);
    }
    // The root or the current folder itself: opened again for reading.
    if (partes.empty()) return Descritor(::openat(atual.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return atual;
}

struct PastaAberta::Impl {
    DIR* dir = nullptr;
    Estado estado = Estado::Ausente;
    ~Impl() {
        if (dir) ::closedir(dir);
    }
    // Must be called right after the open that gave `fd`, since a failed one is explained by
    // errno. When fdopendir fails, the state stays Ausente.
    void Adota(Descritor fd) {
        if (!fd) {
            estado = errno == ELOOP ? Estado::Link : Estado::Ausente;
            return;
        }
        dir = ::fdopendir(fd.get());
        if (!dir) return;
        // The folder stream owns the descriptor now.
        fd.Solta();
        estado = Estado::Aberta;
    }
};

PastaAberta::PastaAberta() : impl_(std::make_unique<Impl>()) {}
PastaAberta::PastaAberta(const std::string& folder) : PastaAberta() { impl_->Adota(AbrePastaSemLinks(folder)); }
PastaAberta::~PastaAberta() = default;
// A moved-from object has no Impl: it may only be assigned to or destroyed.
PastaAberta::PastaAberta(PastaAberta&&) noexcept = default;
PastaAberta& PastaAberta::operator=(PastaAberta&&) noexcept = default;

PastaAberta::Estado PastaAberta::estado() const { return impl_->estado; }

PastaAberta PastaAberta::Subpasta(const std::string& nome) const {
    PastaAberta sub;
    // If this folder is not open, the result stays Ausente.
    if (impl_->dir) sub.impl_->Adota(Descritor(AbreEm(::dirfd(impl_->dir), nome.c_str(), O_RDONLY | O_DIRECTORY)));
    return sub;
}

void PastaAberta::Lista(std::vector<ItemPasta>& items) const {
    // Counts the elements filled in; old ones are overwritten in place and the surplus is cut off
    // at the end.
    std::size_t n = 0;
    if (impl_->dir) {
        ::rewinddir(impl_->dir);
        const int fd = ::dirfd(impl_->dir);
        while (dirent* e = ::readdir(impl_->dir)) {
            const char* nome = e->d_name;
            if (nome[0] == '.' && (nome[1] == '\0' || (nome[1] == '.' && nome[2] == '\0'))) continue;
            struct stat st {};
            // The link itself, never what it points at.
            if (::fstatat(fd, nome, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // Pipes, sockets and devices are left out, as is an entry that vanished after readdir
            // named it.
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
            if (n == items.size()) items.emplace_back();
            ItemPasta& item = items[n++];
            item.nome.assign(nome);
            item.pasta = S_ISDIR(st.st_mode);
            item.link = S_ISLNK(st.st_mode);
            item.oculta = nome[0] == '.';
            item.sistema = false;
            // A folder's link count can reflect its sub-folders rather than other names for it, so
            // only regular files report theirs.
            item.nomes = S_ISREG(st.st_mode) ? static_cast<std::uint32_t>(st.st_nlink) : 1;
            item.tamanho = static_cast<std::uint64_t>(st.st_size);
            item.modificado = Instante(st.st_mtim);
        }
    }
    items.resize(n);
    OrdenaPorNome(items);
}

// The two results are written only on success; on false they keep what the caller had in them.
bool ConsultaArquivo(const std::string& path, std::uint64_t& tamanho, std::chrono::system_clock::time_point& modificado) {
    const auto [pasta, nome] = PastaENome(path);
    const Descritor fd = AbrePastaSemLinks(pasta);
    if (!fd) return false;
    struct stat st {};
    if (::fstatat(fd.get(), nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    tamanho = static_cast<std::uint64_t>(st.st_size);
    modificado = Instante(st.st_mtim);
    return true;
}

bool ApagaArquivo(const std::string& path) {
    const auto [pasta, nome] = PastaENome(path);
    const Descritor fd = AbrePastaSemLinks(pasta);
    // Flag 0 makes unlinkat refuse folders, so only a file or a link itself is removed.
    return fd && ::unlinkat(fd.get(), nome.c_str(), 0) == 0;
}

}  // namespace lumbra
