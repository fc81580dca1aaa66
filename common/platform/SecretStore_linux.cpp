// Linux form of the stored password: libsodium secretbox under a random machine key kept in a file
// that only its owner (root, in an installation) can read.

#include "common/platform/SecretStore.h"

#include "common/Error.h"
#include "common/platform/Handles.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbra {
namespace {

namespace fs = std::filesystem;

constexpr int kVariante = sodium_base64_VARIANT_ORIGINAL;
constexpr std::size_t kTamanhoChave = crypto_secretbox_KEYBYTES;
constexpr std::size_t kTamanhoNonce = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kTamanhoMac = crypto_secretbox_MACBYTES;

// The key lives only here and is wiped however the caller leaves.
struct ChaveMaquina {
    std::array<unsigned char, kTamanhoChave> bytes{};
    ChaveMaquina() = default;
    ChaveMaquina(const ChaveMaquina&) = delete;
    ChaveMaquina& operator=(const ChaveMaquina&) = delete;
    ~ChaveMaquina() { sodium_memzero(bytes.data(), bytes.size()); }
};

void IniciaSodium() {
    if (sodium_init() < 0) throw Error("Não foi possível iniciar a biblioteca de criptografia (libsodium)");
}

fs::path CaminhoChave() {
    const char* env = std::getenv(kVariavelChaveMaquina);
    if (env != nullptr && *env != '\0') return env;
    return kChaveMaquinaPadrao;
}

// Reads the key; false when the file does not exist.
bool LeChave(const fs::path& arquivo, ChaveMaquina& chave) {
    Descritor fd(::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return false;
        ThrowSystemError("Não foi possível ler a chave da máquina", arquivo.string(), errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) ThrowSystemError("Não foi possível ler a chave da máquina", arquivo.string(), errno);
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kTamanhoChave))
        throw Error("Chave da máquina inválida em " + arquivo.string() + ": o arquivo deve ter " +
                    std::to_string(kTamanhoChave) + " bytes");
    std::size_t lidos = 0;
    while (lidos < chave.bytes.size()) {
        ssize_t n = ::read(fd.get(), chave.bytes.data() + lidos, chave.bytes.size() - lidos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowSystemError("Não foi possível ler a chave da máquina", arquivo.string(), errno);
        if (n == 0) throw Error("Chave da máquina inválida em " + arquivo.string() + ": arquivo incompleto");
        lidos += static_cast<std::size_t>(n);
    }
    return true;
}

// Creates the missing folders of the key's path, each readable by its owner only.
void CriaPastas(const fs::path& pasta) {
    if (pasta.empty()) return;
    std::vector<fs::path> faltando;
    for (fs::path p = pasta; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) break;
        faltando.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = faltando.rbegin(); it != faltando.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            ThrowSystemError("Não foi possível criar a pasta da chave da máquina", it->string(), errno);
    }
}

void GravaTudo(int fd, const unsigned char* dados, std::size_t tamanho, const fs::path& arquivo) {
    std::size_t gravados = 0;
    while (gravados < tamanho) {
        ssize_t n = ::write(fd, dados + gravados, tamanho - gravados);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowSystemError("Não foi possível gravar a chave da máquina", arquivo.string(), errno);
        gravados += static_cast<std::size_t>(n);
    }
}

// Publishes the finished temporary file under the key's name, but only when no key is there yet:
// a plain rename would let a second process replace a key whose values are already in use.
// Returns false when another process got there first.
bool PublicaSemSubstituir(const fs::path& temporario, const fs::path& arquivo) {
    if (::link(temporario.c_str(), arquivo.c_str()) == 0) {
        ::unlink(temporario.c_str());
        return true;
    }
    int erro = errno;
    if (erro == EPERM || erro == EOPNOTSUPP) {
        // File systems without hard links: an exclusive rename does the same.
        if (::renameat2(AT_FDCWD, temporario.c_str(), AT_FDCWD, arquivo.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        erro = errno;
    }
    ::unlink(temporario.c_str());
    if (erro == EEXIST) return false;
    ThrowSystemError("Não foi possível gravar a chave da máquina", arquivo.string(), erro);
}

void SincronizaPasta(const fs::path& pasta) {
    Descritor fd(::open(pasta.empty() ? "." : pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());  // best effort: the key itself is already on disk
}

void CriaChave(const fs::path& arquivo, ChaveMaquina& chave) {
    const fs::path pasta = arquivo.parent_path();
    CriaPastas(pasta);

    // mkostemp opens with O_EXCL and mode 0600.
    std::string modelo = (pasta / ("." + arquivo.filename().string() + ".XXXXXX")).string();
    Descritor fd(::mkostemp(modelo.data(), O_CLOEXEC));
    if (fd.get() < 0) ThrowSystemError("Não foi possível criar a chave da máquina", arquivo.string(), errno);
    const fs::path temporario = modelo;
    try {
        if (::fchmod(fd.get(), 0600) != 0) ThrowSystemError("Não foi possível criar a chave da máquina", arquivo.string(), errno);
        randombytes_buf(chave.bytes.data(), chave.bytes.size());
        GravaTudo(fd.get(), chave.bytes.data(), chave.bytes.size(), arquivo);
        // A failing close (a lost write) is seen here too.
        if (::fsync(fd.get()) != 0 || !fd.Fecha())
            ThrowSystemError("Não foi possível gravar a chave da máquina", arquivo.string(), errno);
    } catch (...) {
        ::unlink(temporario.c_str());
        throw;
    }

    if (PublicaSemSubstituir(temporario, arquivo)) {
        SincronizaPasta(pasta);
        return;
    }
    // Lost the race: the other process's key is the machine's key.
    if (!LeChave(arquivo, chave))
        throw Error("Chave da máquina desapareceu durante a criação: " + arquivo.string());
}

}  // namespace

std::string ProtegeSenha(const std::string& clear) {
    IniciaSodium();
    const fs::path arquivo = CaminhoChave();
    ChaveMaquina chave;
    if (!LeChave(arquivo, chave)) CriaChave(arquivo, chave);

    std::vector<unsigned char> caixa(kTamanhoNonce + kTamanhoMac + clear.size());
    randombytes_buf(caixa.data(), kTamanhoNonce);
    crypto_secretbox_easy(caixa.data() + kTamanhoNonce, reinterpret_cast<const unsigned char*>(clear.data()),
                          clear.size(), caixa.data(), chave.bytes.data());

    std::string texto(sodium_base64_ENCODED_LEN(caixa.size(), kVariante), '\0');
    sodium_bin2base64(texto.data(), texto.size(), caixa.data(), caixa.size(), kVariante);
    texto.resize(std::strlen(texto.c_str()));
    return std::string(kPrefixoSenhaLinux) + texto;
}

std::string AbreSenha(const std::string& stored) {
    if (!SenhaProtegida(stored)) return stored;
    if (stored.starts_with(kPrefixoSenhaWindows))
        throw Error("Senha protegida no Windows não pode ser aberta neste sistema: informe a senha de novo");

    IniciaSodium();
    const std::string_view texto = std::string_view(stored).substr(kPrefixoSenhaLinux.size());
    std::vector<unsigned char> caixa(texto.size() / 4 * 3 + 3);
    std::size_t tamanho = 0;
    const char* fim = nullptr;
    if (sodium_base642bin(caixa.data(), caixa.size(), texto.data(), texto.size(), nullptr, &tamanho, &fim,
                          kVariante) != 0 ||
        fim != texto.data() + texto.size() || tamanho < kTamanhoNonce + kTamanhoMac)
        throw Error("Senha protegida inválida: o valor está incompleto ou alterado; informe a senha de novo");

    const fs::path arquivo = CaminhoChave();
    ChaveMaquina chave;
    if (!LeChave(arquivo, chave))
        throw Error("Chave da máquina não encontrada em " + arquivo.string() +
                    ": a senha protegida não pode ser aberta; informe a senha de novo");

    std::string clear(tamanho - kTamanhoNonce - kTamanhoMac, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()), caixa.data() + kTamanhoNonce,
                                   tamanho - kTamanhoNonce, caixa.data(), chave.bytes.data()) != 0)
        throw Error("Senha protegida não confere com a chave da máquina em " + arquivo.string() +
                    " (valor alterado ou protegido em outra máquina): informe a senha de novo");
    return clear;
}

}  // namespace lumbra
