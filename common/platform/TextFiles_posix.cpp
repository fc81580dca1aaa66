// The file side of TextCodec.h on POSIX: whole-file reads, atomic replacement and appends.

#include "common/Error.h"
#include "common/TextCodec.h"
#include "common/platform/Handles.h"

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbra {

namespace {

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes all of data; false with errno set on failure.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads up to size bytes at offset; the count read, or -1 with errno set.
ssize_t ReadAt(int fd, char* buffer, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}



// True when the existing file's last character is a line end; otherwise the appended text must
// start on a line of its own.
bool EndsWithLineEnd(int fd, off_t size, TextEncoding enc) {
    bool utf16 = enc == TextEncoding::Utf16LE || enc == TextEncoding::Utf16BE;
    off_t width = utf16 ? 2 : 1;
    if (size < static_cast<off_t>(ByteOrderMark(enc).size()) + width) return true;  // only a mark: nothing to end
    char last[2] = {0, 0};
    if (ReadAt(fd, last, static_cast<std::size_t>(width), size - width) != width) return true;
    char c = last[0];
    if (enc == TextEncoding::Utf16LE) c = last[1] == 0 ? last[0] : 0;
    if (enc == TextEncoding::Utf16BE) c = last[0] == 0 ? last[1] : 0;
    return c == '\n' || c == '\r';
}

}  // namespace

std::string ReadFileBytes(const std::filesystem::path& file) {
    Descritor fd(OpenRetry(file.c_str(), O_RDONLY));
    if (!fd) ThrowSystemError("Erro ao abrir o arquivo", file.string(), errno);
    std::string bytes;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowSystemError("Erro ao ler o arquivo", file.string(), errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

namespace {

// What this process last appended to each file. When the file is still that one and still ends
// where that write ended, nobody wrote in between: its encoding is known and its last line is
// ended, so the lock and the two reads are spared (the daily log takes a line per step).
struct UltimoAcrescimo {
    dev_t dev;
    ino_t ino;
    off_t fim;
    TextEncoding enc;
};
std::mutex g_ultimosMutex;
std::map<std::string, UltimoAcrescimo> g_ultimos;

std::optional<TextEncoding> EncodingConhecido(const std::string& path, const struct stat& st) {
    std::lock_guard lock(g_ultimosMutex);
    auto it = g_ultimos.find(path);
    if (it == g_ultimos.end() || it->second.dev != st.st_dev || it->second.ino != st.st_ino || it->second.fim != st.st_size)
        return std::nullopt;
    return it->second.enc;
}

void LembraAcrescimo(const std::string& path, const struct stat& st, off_t fim, TextEncoding enc) {
    std::lock_guard lock(g_ultimosMutex);
    if (g_ultimos.size() > 32) g_ultimos.clear();
    g_ultimos[path] = {st.st_dev, st.st_ino, fim, enc};
}

}  // namespace

namespace {

// The descriptors kept open by AcrescimosAbertos, by path.
std::mutex g_abertosMutex;
int g_sessoes = 0;
std::map<std::string, Descritor> g_abertos;

// Appends to an open descriptor whose state `atual` was just taken.
bool Acrescenta(int fd, const std::filesystem::path& file, const std::vector<std::string>& lines, const struct stat& atual) {
    if (auto enc = EncodingConhecido(file.string(), atual)) {
        std::string data = EncodeLines(lines, *enc).substr(ByteOrderMark(*enc).size());
        bool ok = WriteAll(fd, data);
        if (ok) LembraAcrescimo(file.string(), atual, atual.st_size + static_cast<off_t>(data.size()), *enc);
        return ok;
    }
    // Writers of this codec agree through the lock on who writes the byte-order mark of a new
    // file. O_APPEND alone already keeps every write whole; a file system without locks only
    // loses that agreement.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct Destrava {
        int fd;
        ~Destrava() { ::flock(fd, LOCK_UN); }
    } destrava{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    std::string data;
    TextEncoding enc = TextEncoding::Cp1252;
    if (st.st_size == 0) {
        enc = ChooseEncoding(lines);
        data = EncodeLines(lines, enc);
    } else {
        char head[3] = {0, 0, 0};
        ssize_t n = ReadAt(fd, head, sizeof head, 0);
        if (n < 0) return false;
        enc = EncodingOfBytes(std::string_view(head, static_cast<std::size_t>(n)));
        data = EncodeLines(lines, enc);
        data.erase(0, ByteOrderMark(enc).size());
        if (!EndsWithLineEnd(fd, st.st_size, enc)) data.insert(0, EncodeLines({""}, enc).substr(ByteOrderMark(enc).size()));
    }
    bool ok = WriteAll(fd, data);
    if (ok) LembraAcrescimo(file.string(), st, st.st_size + static_cast<off_t>(data.size()), enc);
    return ok;
}

}  // namespace

AcrescimosAbertos::AcrescimosAbertos() {
    std::lock_guard lock(g_abertosMutex);
    ++g_sessoes;
}

AcrescimosAbertos::~AcrescimosAbertos() {
    std::lock_guard lock(g_abertosMutex);
    if (--g_sessoes == 0) g_abertos.clear();
}

bool AppendTextLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    try {
        if (lines.empty()) return true;
        // One append at a time within the process: a thread that checks how the file ends while
        // another's write is under way could see it half done and add a line end of its own.
        std::lock_guard lock(g_abertosMutex);
        if (g_sessoes > 0) {
            // A handful of files at most: the day's log (two around midnight), the journal.
            if (g_abertos.size() > 16 && !g_abertos.count(file.string())) g_abertos.clear();
            auto& kept = g_abertos[file.string()];
            struct stat atual {};
            // A file deleted, or replaced by a rename, since it was opened has no name left.
            if (kept && (::fstat(kept.get(), &atual) != 0 || atual.st_nlink == 0)) kept.Fecha();
            if (!kept) {
                kept.Troca(OpenRetry(file.c_str(), O_RDWR | O_APPEND | O_CREAT, 0666));
                if (!kept || ::fstat(kept.get(), &atual) != 0) {
                    g_abertos.erase(file.string());
                    return false;
                }
            }
            return Acrescenta(kept.get(), file, lines, atual);
        }
        Descritor fd(OpenRetry(file.c_str(), O_RDWR | O_APPEND | O_CREAT, 0666));
        if (!fd) return false;
        struct stat atual {};
        if (::fstat(fd.get(), &atual) != 0) return false;
        bool ok = Acrescenta(fd.get(), file, lines, atual);
        // A late write error shows at the close.
        return fd.Fecha() && ok;
    } catch (...) {
        return false;
    }
}

}  // namespace lumbra
