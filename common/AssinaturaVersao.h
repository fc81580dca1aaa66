#pragma once
// Signatures of published service versions: Ed25519 by the firm's publisher key over the version
// text, one zero byte, and the program's bytes, so that a program cannot be republished under
// another version. libsodium's multi-part form (Ed25519ph) reads a program of any size in pieces.
// Keys and signatures travel as base64 text (standard alphabet, with padding).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

inline constexpr std::size_t kBytesAssinatura = 64;
inline constexpr std::size_t kBytesChavePublica = 32;
inline constexpr std::size_t kBytesChaveSecreta = 64;

struct ParDeChaves {
    std::string publica;  // base64 of 32 bytes
    std::string secreta;  // base64 of 64 bytes
};

// A fresh key pair.
ParDeChaves GeraParDeChaves();

// The bytes of a base64 text that must hold exactly `bytes` bytes. Throws Error with `oque` (what
// the text is: "chave pública", "assinatura") and the length found; never quotes the text, which
// may be a secret key.
std::string DecodificaBase64(std::string_view texto, std::size_t bytes, const std::string& oque);
std::string CodificaBase64(std::string_view bytes);
// Bytes of any length from standard base64 (blanks and line breaks between the characters are
// skipped); nothing when the text is not base64 to its end.
std::optional<std::string> DecodificaBase64Livre(std::string_view texto);

// The public key (base64) that belongs to a secret key (base64). Throws Error.
std::string ChavePublicaDe(const std::string& secretaBase64);

// Computes one signature as the program's bytes arrive.
class AssinaturaVersao {
public:
    explicit AssinaturaVersao(std::string_view versao);
    ~AssinaturaVersao();
    AssinaturaVersao(const AssinaturaVersao&) = delete;
    AssinaturaVersao& operator=(const AssinaturaVersao&) = delete;

    void Atualiza(std::string_view bytes);
    // The signature (base64) with the secret key (base64). Throws Error.
    std::string Assina(const std::string& secretaBase64);
    // Whether the raw signature verifies against the raw public key.
    bool Confere(const std::string& assinatura, const std::string& publica);

private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
};

// The same over a file read in pieces. Throw Error naming the file when it cannot be read.
std::string AssinaArquivo(const std::filesystem::path& programa, std::string_view versao,
                          const std::string& secretaBase64);
bool ConfereArquivo(const std::filesystem::path& programa, std::string_view versao, const std::string& assinatura,
                    const std::string& publica);

}  // namespace lumbra
