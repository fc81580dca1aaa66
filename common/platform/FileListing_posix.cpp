#include "common/platform/FileListing.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace lumbra {

namespace {

std::chrono::system_clock::time_point Instante(const struct timespec& ts) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                        std::chrono::nanoseconds(ts.tv_nsec)));
}

struct FechaPasta {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::vector<ItemPasta> ListaPasta(const std::string& folder) {
    std::vector<ItemPasta> items;
    std::unique_ptr<DIR, FechaPasta> dir(opendir(folder.c_str()));
    if (!dir) return items;
    int fd = dirfd(dir.get());
    while (dirent* e = readdir(dir.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st{};
        // The link itself, never what it points at.
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
        ItemPasta item;
        item.nome = std::move(name);
        item.pasta = S_ISDIR(st.st_mode);
        item.link = S_ISLNK(st.st_mode);
        item.oculta = item.nome[0] == '.';
        item.tamanho = static_cast<std::uint64_t>(st.st_size);
        item.modificado = Instante(st.st_mtim);
        items.push_back(std::move(item));
    }
    std::sort(items.begin(), items.end(), [](const ItemPasta& a, const ItemPasta& b) { return a.nome < b.nome; });
    return items;
}

bool ConsultaArquivo(const std::string& path, std::uint64_t& tamanho, std::chrono::system_clock::time_point& modificado) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    tamanho = static_cast<std::uint64_t>(st.st_size);
    modificado = Instante(st.st_mtim);
    return true;
}

}  // namespace lumbra
