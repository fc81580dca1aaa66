#include "common/Rotinas.h"

#include "common/Error.h"
#include "common/TextCodec.h"

#include <sodium.h>

#include <cstdint>

namespace lumbra {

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

std::string TextoVisivel(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    PercorreUtf8(text, [&](const CaractereUtf8& c, std::string_view bytes) {
        // C0 controls, DEL and C1 controls are shown escaped, as is every byte that starts no character.
        const bool controle = c.codigo < 0x20 || (c.codigo >= 0x7F && c.codigo < 0xA0);
        if (c.tamanho != 0 && !controle) {
            out += bytes;
            return;
        }
        for (const char byte : bytes) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const auto b = static_cast<unsigned char>(byte);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    });
    return out;
}

}  // namespace lumbra
