#include "common/Rotinas.h"

#include "common/Error.h"

#include <sodium.h>

#include <cerrno>
#include <cstdint>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lumbra {

namespace {

// The path as UTF-8 text for messages (path::string() would use the ANSI code page on Windows).
std::string TextoDoCaminho(const std::filesystem::path& file) {
    const std::u8string u8 = file.u8string();
    return std::string(u8.begin(), u8.end());
}

// Closes a descriptor on every way out.
class Descritor {
public:
    explicit Descritor(int fd) : fd_(fd) {}
    ~Descritor() {
        if (fd_ >= 0) {
#ifdef _WIN32
            _close(fd_);
#else
            ::close(fd_);
#endif
        }
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string SoNumeros(std::string_view text) {
    // Byte by byte is right for UTF-8: the bytes '0'..'9' never occur inside a multi-byte
    // character, so digits of other scripts are dropped whole.
    std::string result;
    for (const char c : text) {
        if (c >= '0' && c <= '9') result += c;
    }
    return result;
}

std::string MinusculasAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

std::string MaiusculasAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return text;
}

std::string PastaComSeparador(const std::filesystem::path& folder) {
    std::string text = folder.string();
    if (text.empty() || text.back() != std::filesystem::path::preferred_separator)
        text += std::filesystem::path::preferred_separator;
    return text;
}

std::string GeraCodigo(int length) {
    // Record codes made by different installations land in the same server table. A generator
    // seeded from the clock repeats its whole sequence on two computers that start in the same
    // millisecond, so the draws come from the operating system's random source instead.
    static constexpr std::string_view kAlfabeto = "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const bool iniciado = sodium_init() >= 0;  // once per process, thread-safe
    if (length <= 0) return {};
    if (!iniciado) throw Error("Não foi possível iniciar o gerador de números aleatórios");

    // Random bytes are drawn in blocks (one system call each, not one per character); a byte
    // below 252 = 7 x 36 picks a character uniformly, a larger one is dropped.
    std::string codigo;
    codigo.reserve(static_cast<std::size_t>(length));
    unsigned char bloco[64];
    std::size_t usado = sizeof bloco;
    while (codigo.size() < static_cast<std::size_t>(length)) {
        if (usado == sizeof bloco) {
            randombytes_buf(bloco, sizeof bloco);
            usado = 0;
        }
        unsigned char b = bloco[usado++];
        if (b < 252) codigo += kAlfabeto[b % kAlfabeto.size()];
    }
    sodium_memzero(bloco, sizeof bloco);
    return codigo;
}

double TamanhoArquivo(const std::filesystem::path& file) {
    static constexpr const char* kOperacao = "Não foi possível abrir o arquivo";
#ifdef _WIN32
    int fd = -1;
    // Shared with other readers and writers: a file being written elsewhere can still be measured.
    const errno_t erro = _wsopen_s(&fd, file.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    if (erro != 0) ThrowSystemError(kOperacao, TextoDoCaminho(file), erro);
    const Descritor arquivo(fd);
    struct _stat64 info {};
    if (_fstat64(arquivo.get(), &info) != 0) ThrowSystemError(kOperacao, TextoDoCaminho(file), errno);
    const bool comum = (info.st_mode & _S_IFMT) == _S_IFREG;
#else
    // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer forever.
    const Descritor arquivo(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (arquivo.get() < 0) ThrowSystemError(kOperacao, TextoDoCaminho(file), errno);
    struct stat info {};
    if (::fstat(arquivo.get(), &info) != 0) ThrowSystemError(kOperacao, TextoDoCaminho(file), errno);
    const bool comum = S_ISREG(info.st_mode);
#endif
    if (!comum) throw Error(std::string(kOperacao) + " " + TextoDoCaminho(file) + ": não é um arquivo comum");
    // The full size, also past 2 GiB: a double holds every byte count up to 2^53 exactly.
    return static_cast<double>(info.st_size);
}

std::string TextoVisivel(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The length of a well-formed UTF-8 sequence at i, 0 when it is none.
        std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        if (i + n > text.size()) n = 0;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 0;
        }
        if (n == 3 && ((c == 0xE0 && static_cast<unsigned char>(text[i + 1]) < 0xA0) || (c == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0))) n = 0;
        if (n == 4 && ((c == 0xF0 && static_cast<unsigned char>(text[i + 1]) < 0x90) || (c == 0xF4 && static_cast<unsigned char>(text[i + 1]) >= 0x90))) n = 0;
        // C0 controls, DEL, and C1 controls (C2 80..C2 9F).
        const bool controle = (n == 1 && (c < 0x20 || c == 0x7F)) || (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        if (n != 0 && !controle) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const auto b = static_cast<unsigned char>(text[i + k]);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
        i += n == 0 ? 1 : n;
    }
    return out;
}

}  // namespace lumbra
