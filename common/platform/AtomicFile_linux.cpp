#include "common/platform/AtomicFile.h"

#include "common/Error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace lumbra {

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void WriteBytesAtomic(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    Descriptor out;
    out.fd = ::mkstemp(temp.data());
    if (out.fd < 0) ThrowSystemError("Não foi possível criar arquivo temporário para", file.string(), errno);

    auto falha = [&](const char* operation) {
        int err = errno;
        ::unlink(temp.c_str());
        ThrowSystemError(operation, file.string(), err);
    };
    // mkstemp makes the file private; the final file gets the usual rights of a new file.
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(out.fd, 0666 & ~mask) != 0) falha("Não foi possível ajustar permissões de");
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            falha("Não foi possível gravar");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(out.fd) != 0) falha("Não foi possível gravar");
    if (::close(out.fd) != 0) {
        out.fd = -1;
        falha("Não foi possível gravar");
    }
    out.fd = -1;
    if (::rename(temp.c_str(), file.c_str()) != 0) falha("Não foi possível substituir");
    // The rename itself must reach the disk too, or a power loss could bring the old file back.
    Descriptor dir;
    dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace lumbra
