#include "common/CofreTokens.h"

#include "common/FileNames.h"
#include "common/Rotinas.h"
#include "common/TextCodec.h"
#include "common/platform/SecretStore.h"
#include "common/platform/SingleInstance.h"

#include <chrono>
#include <thread>
#include <vector>

namespace lumbra {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCabecalho =
    "# Autorizações das caixas de e-mail (OAuth2), protegidas. Gravado pelo Lumbra: não edite.";

struct Linha {
    std::string campo, protegido, login;
};

std::optional<Linha> LeLinha(const std::string& texto) {
    const std::size_t a = texto.find('|');
    const std::size_t b = a == std::string::npos ? std::string::npos : texto.find('|', a + 1);
    if (texto.starts_with("#") || b == std::string::npos) return std::nullopt;
    return Linha{texto.substr(0, a), texto.substr(a + 1, b - a - 1), texto.substr(b + 1)};
}

std::vector<std::string> Linhas(const fs::path& arquivo) {
    std::error_code ec;
    if (!fs::exists(arquivo, ec)) return {};
    return ReadTextLines(arquivo);
}

}  // namespace

CofreTokens::CofreTokens(fs::path pasta) : pasta_(std::move(pasta)) {}

fs::path CofreTokens::Arquivo() const { return ResolveNoCase(pasta_, kArquivoTokensImap); }

std::optional<std::string> CofreTokens::Le(ProvedorOAuth provedor, const std::string& login) const {
    const std::string chave = MinusculasAscii(login);
    std::optional<std::string> achado;
    for (const std::string& texto : Linhas(Arquivo())) {
        const auto linha = LeLinha(texto);
        if (linha && linha->campo == CampoProvedor(provedor) && linha->login == chave) achado = linha->protegido;
    }
    if (!achado) return std::nullopt;
    try {
        return AbreSenha(*achado);
    } catch (const Error& e) {
        throw Error("A autorização guardada de " + login + " não pôde ser aberta: " + e.what());
    }
}

void CofreTokens::Grava(ProvedorOAuth provedor, const std::string& login, const std::string& refreshToken) {
    // Two programs storing at once (the service a rotated token, a technician a new
    // authorisation) would each write the file as they read it, and one change would be lost.
    std::unique_ptr<SingleInstance> trava;
    for (int tentativa = 0; tentativa < 200 && !(trava = AdquireInstanciaUnica("LumbraTokensImap")); ++tentativa)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!trava) throw Error(std::string("O arquivo ") + kArquivoTokensImap + " está sendo gravado por outro programa");
    const std::string chave = MinusculasAscii(login);
    const std::string nova = std::string(CampoProvedor(provedor)) + "|" + ProtegeSenha(refreshToken) + "|" + chave;
    const fs::path arquivo = Arquivo();
    std::vector<std::string> linhas;
    bool gravada = false;
    for (std::string& texto : Linhas(arquivo)) {
        const auto linha = LeLinha(texto);
        if (linha && linha->campo == CampoProvedor(provedor) && linha->login == chave) {
            if (!gravada) linhas.push_back(nova);
            gravada = true;
        } else {
            linhas.push_back(std::move(texto));
        }
    }
    if (linhas.empty()) linhas.push_back(kCabecalho);
    if (!gravada) linhas.push_back(nova);
    WriteTextFileAtomic(arquivo, linhas);
}

}  // namespace lumbra
