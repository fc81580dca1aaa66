#include "common/CertificadosEmpresas.h"

#include "common/AssinaturaVersao.h"
#include "common/FileNames.h"
#include "common/Rotinas.h"
#include "common/TextCodec.h"
#include "common/platform/SecretStore.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>

namespace lumbra {
namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 27> kUfs{"11", "12", "13", "14", "15", "16", "17", "21", "22", "23", "24", "25", "26", "27",
                                           "28", "29", "31", "32", "33", "35", "41", "42", "43", "50", "51", "52", "53"};

// A PFX is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxPfx = 1 << 20;

std::string DecodificaPfx(const std::string& base64) {
    auto bytes = DecodificaBase64Livre(base64);
    if (!bytes) throw Error("o certificado guardado está danificado");
    return *bytes;
}

fs::path ArquivoDaEmpresa(const std::string& pastaPrograma, const std::string& cnpj) {
    return ResolveNoCase(ResolveNoCase(fs::path(pastaPrograma), kPastaCertificados), cnpj + ".cfg");
}

CertificadoEmpresa LeArquivo(const fs::path& arquivo) {
    CertificadoEmpresa c;
    for (const std::string& linha : ReadTextLines(arquivo)) {
        const auto igual = linha.find('=');
        if (igual == std::string::npos) continue;
        const std::string chave = linha.substr(0, igual);
        const std::string valor = linha.substr(igual + 1);
        if (chave == "cnpj") c.cnpj = valor;
        else if (chave == "uf") c.uf = valor;
        else if (chave == "pasta") c.pasta = valor;
        else if (chave == "senha") c.senha = AbreSenha(valor);
        else if (chave == "pfx") c.pfx = DecodificaPfx(AbreSenha(valor));
        else if (chave == "nfse") c.nfse = valor != "0";
    }
    if (c.cnpj.size() != 14 || c.pfx.empty()) throw Error("arquivo incompleto");
    return c;
}

}  // namespace

bool UfValida(const std::string& uf) {
    for (const char* u : kUfs)
        if (uf == u) return true;
    return false;
}

DadosCertificado ConfereCertificado(const CertificadoEmpresa& c, std::chrono::system_clock::time_point agora) {
    if (c.pfx.size() > kMaxPfx) throw ErroCertificado("O arquivo é grande demais para ser um certificado A1");
    CertificadoA1 certificado(c.pfx, c.senha);
    const DadosCertificado& d = certificado.Dados();
    if (d.cnpj.empty()) throw ErroCertificado("O certificado de " + d.titular + " não informa um CNPJ (não é um e-CNPJ A1)");
    if (!MesmaRaizCnpj(d.cnpj, c.cnpj))
        throw ErroCertificado("O certificado é do CNPJ " + d.cnpj + ", que não é da empresa " + c.cnpj +
                              " (a raiz, os 8 primeiros dígitos, deve ser a mesma)");
    if (d.validoAte <= agora) throw ErroCertificado("O certificado venceu em " + DataCurta(d.validoAte));
    return d;
}

void GravaCertificadoEmpresa(const std::string& pastaPrograma, const CertificadoEmpresa& c) {
    if (c.cnpj.size() != 14 || SoNumeros(c.cnpj) != c.cnpj) throw Error("CNPJ inválido: " + c.cnpj);
    if (!UfValida(c.uf)) throw Error("UF inválida: " + c.uf + " (use o código IBGE do estado, por exemplo 35)");
    const fs::path pasta = ResolveNoCase(fs::path(pastaPrograma), kPastaCertificados);
    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (ec) throw Error("Não foi possível criar a pasta " + pasta.string() + ": " + ec.message());
    std::vector<std::string> linhas{"cnpj=" + c.cnpj, "uf=" + c.uf};
    if (!c.pasta.empty()) linhas.push_back("pasta=" + c.pasta);
    linhas.push_back("senha=" + ProtegeSenha(c.senha));
    linhas.push_back("pfx=" + ProtegeSenha(CodificaBase64(c.pfx)));
    if (!c.nfse) linhas.push_back("nfse=0");
    WriteTextFileAtomic(ArquivoDaEmpresa(pastaPrograma, c.cnpj), linhas);
}

void DefineNfseEmpresa(const std::string& pastaPrograma, const std::string& cnpj, bool ligada) {
    std::optional<CertificadoEmpresa> c = CertificadoDaEmpresa(pastaPrograma, cnpj);
    if (!c) throw Error("A empresa " + cnpj + " não tem certificado importado");
    c->nfse = ligada;
    GravaCertificadoEmpresa(pastaPrograma, *c);
}

bool RemoveCertificadoEmpresa(const std::string& pastaPrograma, const std::string& cnpj) {
    std::error_code ec;
    return fs::remove(ArquivoDaEmpresa(pastaPrograma, cnpj), ec);
}

std::vector<CertificadoEmpresa> CertificadosEmpresas(const std::string& pastaPrograma,
                                                     const std::function<void(const std::string&)>& erro) {
    std::vector<CertificadoEmpresa> certificados;
    const fs::path pasta = ResolveNoCase(fs::path(pastaPrograma), kPastaCertificados);
    std::error_code ec;
    std::vector<fs::path> arquivos;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string nome = p.filename().string();
        if (nome.size() == 18 && MinusculasAscii(nome.substr(14)) == ".cfg" && SoNumeros(nome.substr(0, 14)) == nome.substr(0, 14))
            arquivos.push_back(p);
    }
    std::sort(arquivos.begin(), arquivos.end());
    for (const fs::path& p : arquivos) {
        try {
            CertificadoEmpresa c = LeArquivo(p);
            if (c.cnpj != p.filename().string().substr(0, 14)) throw Error("o CNPJ do arquivo não é o do seu nome");
            certificados.push_back(std::move(c));
        } catch (const Error& e) {
            erro("Certificado guardado em " + p.string() + " não pôde ser lido: " + e.what());
        }
    }
    return certificados;
}

std::optional<CertificadoEmpresa> CertificadoDaEmpresa(const std::string& pastaPrograma, const std::string& cnpj) {
    const fs::path arquivo = ArquivoDaEmpresa(pastaPrograma, cnpj);
    std::error_code ec;
    if (!fs::exists(arquivo, ec)) return std::nullopt;
    try {
        return LeArquivo(arquivo);
    } catch (const Error& e) {
        throw Error("Certificado guardado em " + arquivo.string() + " não pôde ser lido: " + e.what());
    }
}

}  // namespace lumbra
