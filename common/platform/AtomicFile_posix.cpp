#include "common/platform/AtomicFile.h"

#include "common/Error.h"
#include "common/platform/Handles.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbra {

struct AtomicFileWriter::Impl {
    std::filesystem::path file;
    std::string temp;
    Descritor fd;
    bool committed = false;
};

namespace {

[[noreturn]] void Falha(const char* operation, const std::string& subject) {
    ThrowSystemError(operation, subject, errno);
}

// A rename reaches the disk only with its folder; the new name is already in place, so a folder
// that cannot be synced is no failure.
void SyncFolder(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    const Descritor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& file) : impl_(std::make_unique<Impl>()) {
    impl_->file = file;
    std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    impl_->temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    impl_->fd.Troca(::mkostemp(impl_->temp.data(), O_CLOEXEC));
    if (!impl_->fd) Falha("Erro ao criar o arquivo temporário", impl_->temp);
    // mkostemp makes the file private: a replaced file keeps its rights, a new one gets the
    // usual rights of a new file.
    struct stat old{};
    mode_t mode;
    if (::stat(file.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(impl_->fd.get(), mode);
}

AtomicFileWriter::~AtomicFileWriter() {
    impl_->fd.Fecha();
    if (!impl_->committed) ::unlink(impl_->temp.c_str());
}

void AtomicFileWriter::Write(std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(impl_->fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Falha("Erro ao gravar o arquivo", impl_->temp);
        }
        done += static_cast<std::size_t>(n);
    }
}

void AtomicFileWriter::SetExecutable() {
    struct stat atual{};
    if (::fstat(impl_->fd.get(), &atual) != 0) Falha("Erro ao ler os atributos do arquivo", impl_->temp);
    const mode_t leitura = atual.st_mode & 0444;
    if (::fchmod(impl_->fd.get(), (atual.st_mode & 07777) | (leitura >> 2)) != 0)
        Falha("Erro ao tornar executável o arquivo", impl_->temp);
}

void AtomicFileWriter::Commit() {
    if (::fsync(impl_->fd.get()) != 0) Falha("Erro ao gravar o arquivo", impl_->temp);
    if (!impl_->fd.Fecha()) Falha("Erro ao gravar o arquivo", impl_->temp);
    if (::rename(impl_->temp.c_str(), impl_->file.c_str()) != 0) Falha("Erro ao substituir o arquivo", impl_->file.string());
    impl_->committed = true;
    // The rename itself must reach the disk too, or a power loss could bring the old file back.
    // The new content is already in place, so a folder that cannot be synced is no failure.
    SyncFolder(impl_->file);
}

int RemoveLeftoverTemporaries(const std::filesystem::path& file) {
    // The writer's temporaries are "." + name + "." + six characters of mkostemp.
    const std::string prefixo = "." + file.filename().string() + ".";
    std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    int removidos = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), fim; !ec && it != fim; it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        if (nome.size() != prefixo.size() + 6 || nome.compare(0, prefixo.size(), prefixo) != 0) continue;
        std::error_code erro;
        if (it->is_regular_file(erro) && std::filesystem::remove(it->path(), erro)) ++removidos;
    }
    return removidos;
}

void RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        Falha("Erro ao substituir o arquivo", to.string() + " por " + from.string());
    SyncFolder(to);
}

void WriteBytesAtomic(const std::filesystem::path& file, std::string_view bytes) {
    AtomicFileWriter writer(file);
    writer.Write(bytes);
    writer.Commit();
}

}  // namespace lumbra
