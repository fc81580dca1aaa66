#include "common/AssinaturaVersao.h"

#include "common/Error.h"

#include <sodium.h>

#include <cerrno>
#include <fstream>
#include <vector>

namespace lumbra {

namespace {

void IniciaSodium() {
    static const bool pronto = sodium_init() >= 0;
    if (!pronto) throw Error("Falha ao iniciar a biblioteca de criptografia");
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Reads a file in pieces into the signature.
void LeArquivo(const std::filesystem::path& programa, AssinaturaVersao& assinatura) {
    errno = 0;
    std::ifstream in(programa, std::ios::binary);
    if (!in) ThrowSystemError("Falha ao abrir o arquivo", programa.string(), errno ? errno : ENOENT);
    std::vector<char> pedaco(256 * 1024);
    while (in) {
        in.read(pedaco.data(), static_cast<std::streamsize>(pedaco.size()));
        if (in.bad()) ThrowSystemError("Falha ao ler o arquivo", programa.string(), errno ? errno : EIO);
        assinatura.Atualiza(std::string_view(pedaco.data(), static_cast<std::size_t>(in.gcount())));
    }
}

}  // namespace

struct AssinaturaVersao::Estado {
    crypto_sign_state sodium;
};

ParDeChaves GeraParDeChaves() {
    IniciaSodium();
    unsigned char publica[crypto_sign_PUBLICKEYBYTES];
    unsigned char secreta[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publica, secreta);
    ParDeChaves par{CodificaBase64({reinterpret_cast<char*>(publica), sizeof publica}),
                    CodificaBase64({reinterpret_cast<char*>(secreta), sizeof secreta})};
    sodium_memzero(secreta, sizeof secreta);
    return par;
}

std::string CodificaBase64(std::string_view bytes) {
    IniciaSodium();
    const int variante = sodium_base64_VARIANT_ORIGINAL;
    std::string texto(sodium_base64_encoded_len(bytes.size(), variante), '\0');
    sodium_bin2base64(texto.data(), texto.size(), Bytes(bytes), bytes.size(), variante);
    texto.resize(texto.size() - 1);  // the terminating zero
    return texto;
}

std::optional<std::string> DecodificaBase64Livre(std::string_view texto) {
    IniciaSodium();
    std::string bytes(texto.size() / 4 * 3 + 3, '\0');
    std::size_t tamanho = 0;
    const char* fim = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), texto.data(), texto.size(), " \t\r\n",
                          &tamanho, &fim, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        fim != texto.data() + texto.size())
        return std::nullopt;
    bytes.resize(tamanho);
    return bytes;
}

std::string DecodificaBase64(std::string_view texto, std::size_t bytes, const std::string& oque) {
    IniciaSodium();
    // Room for one byte more than wanted, so that a longer value is told from a fitting one.
    std::string binario(bytes + 1, '\0');
    std::size_t tamanho = 0;
    const char* fim = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(binario.data()), binario.size(), texto.data(), texto.size(),
                          " \t\r\n", &tamanho, &fim, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        fim != texto.data() + texto.size()) {
        if (texto.size() > (bytes + 1) * 4 / 3 + 4)
            throw Error(oque + " inválida: tem mais de " + std::to_string(bytes) + " bytes");
        throw Error(oque + " inválida: não é um texto base64");
    }
    if (tamanho != bytes)
        throw Error(oque + " inválida: tem " + std::to_string(tamanho) + " bytes, deveria ter " + std::to_string(bytes));
    return binario.substr(0, bytes);
}

std::string ChavePublicaDe(const std::string& secretaBase64) {
    std::string secreta = DecodificaBase64(secretaBase64, kBytesChaveSecreta, "Chave secreta");
    unsigned char publica[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(publica, Bytes(secreta));
    sodium_memzero(secreta.data(), secreta.size());
    return CodificaBase64({reinterpret_cast<char*>(publica), sizeof publica});
}

AssinaturaVersao::AssinaturaVersao(std::string_view versao) : estado_(std::make_unique<Estado>()) {
    IniciaSodium();
    crypto_sign_init(&estado_->sodium);
    // The zero byte ends the version text: a digit moved from the text to the program's first
    // bytes gives another message.
    Atualiza(versao);
    Atualiza(std::string_view("\0", 1));
}

AssinaturaVersao::~AssinaturaVersao() = default;

void AssinaturaVersao::Atualiza(std::string_view bytes) {
    if (!bytes.empty()) crypto_sign_update(&estado_->sodium, Bytes(bytes), bytes.size());
}

std::string AssinaturaVersao::Assina(const std::string& secretaBase64) {
    std::string secreta = DecodificaBase64(secretaBase64, kBytesChaveSecreta, "Chave secreta");
    unsigned char assinatura[crypto_sign_BYTES];
    const int r = crypto_sign_final_create(&estado_->sodium, assinatura, nullptr, Bytes(secreta));
    sodium_memzero(secreta.data(), secreta.size());
    if (r != 0) throw Error("Falha ao assinar a versão");
    return CodificaBase64({reinterpret_cast<char*>(assinatura), sizeof assinatura});
}

bool AssinaturaVersao::Confere(const std::string& assinatura, const std::string& publica) {
    if (assinatura.size() != crypto_sign_BYTES || publica.size() != crypto_sign_PUBLICKEYBYTES) return false;
    std::string copia = assinatura;  // crypto_sign_final_verify takes a non-const pointer
    return crypto_sign_final_verify(&estado_->sodium, reinterpret_cast<unsigned char*>(copia.data()),
                                    Bytes(publica)) == 0;
}

std::string AssinaArquivo(const std::filesystem::path& programa, std::string_view versao,
                          const std::string& secretaBase64) {
    AssinaturaVersao assinatura(versao);
    LeArquivo(programa, assinatura);
    return assinatura.Assina(secretaBase64);
}

bool ConfereArquivo(const std::filesystem::path& programa, std::string_view versao, const std::string& assinatura,
                    const std::string& publica) {
    AssinaturaVersao conferencia(versao);
    LeArquivo(programa, conferencia);
    return conferencia.Confere(assinatura, publica);
}

}  // namespace lumbra
