#include "support/TestDFe.h"

#include "common/TextCodec.h"
#include "support/TestServers.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace lumbra::test {
namespace {

DFeServer Carrega() {
    auto get = FixtureEnv("dfe", "DFe");
    return {get("LUMBRA_TEST_DFE_NFE_URL"), get("LUMBRA_TEST_DFE_CTE_URL"), get("LUMBRA_TEST_DFE_NFSE_URL"), get("LUMBRA_TEST_DFE_CA"),
            get("LUMBRA_TEST_DFE_DIR"), get("LUMBRA_TEST_DFE_CONTROL")};
}

size_t Junta(char* dados, size_t tamanho, size_t n, void* saida) {
    static_cast<std::string*>(saida)->append(dados, tamanho * n);
    return tamanho * n;
}

nlohmann::json Controle(const std::string& caminho, const nlohmann::json* corpo) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> h(curl_slist_append(nullptr, "Content-Type: application/json"),
                                                                  curl_slist_free_all);
    const std::string url = TestDFe().control + caminho;
    const std::string texto = corpo ? corpo->dump() : "";
    std::string resposta;
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, Junta);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &resposta);
    if (corpo) {
        curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, h.get());
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, texto.c_str());
    }
    const CURLcode erro = curl_easy_perform(c.get());
    if (erro != CURLE_OK) throw std::runtime_error(url + ": " + curl_easy_strerror(erro));
    long status = 0;
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) throw std::runtime_error(url + ": HTTP " + std::to_string(status) + " " + resposta);
    return nlohmann::json::parse(resposta);
}

nlohmann::json Post(const std::string& caminho, const nlohmann::json& corpo) { return Controle(caminho, &corpo); }

}  // namespace

const DFeServer& TestDFe() {
    static const DFeServer server = Carrega();
    return server;
}

void UsaServidorDFe(InstallSettings& instalacao) {
    instalacao.dfeNfeUrl = TestDFe().nfeUrl;
    instalacao.dfeCteUrl = TestDFe().cteUrl;
    instalacao.dfeNfseUrl = TestDFe().nfseUrl;
    instalacao.dfeCaFile = TestDFe().caFile;
    instalacao.dfeTimeoutSeg = 5;
}

CertificadoEmpresa CertificadoDeTeste(const std::string& nome, const std::string& cnpj, const std::string& uf) {
    CertificadoEmpresa c;
    c.cnpj = cnpj;
    c.uf = uf;
    c.pfx = ReadFileBytes(TestDFe().dir + "/" + nome + ".pfx");
    c.senha = "senha-" + nome;
    return c;
}

void DFeReset() { Post("/admin/reset", nlohmann::json::object()); }

int DFeDocumentos(const std::string& tipo, const std::string& cnpj, int quantidade) {
    return Post("/admin/docs", {{"tipo", tipo}, {"cnpj", cnpj}, {"quantidade", quantidade}}).at("maxNSU").get<int>();
}

void DFeRelogio(std::chrono::system_clock::time_point agora) {
    const double segundos = std::chrono::duration<double>(agora.time_since_epoch()).count();
    Post("/admin/clock", {{"agora", segundos}});
}

void DFeFalha(const std::string& cnpj, const std::string& tipo, int vezes, double segundos) {
    Post("/admin/falha", {{"cnpj", cnpj}, {"tipo", tipo}, {"vezes", vezes}, {"segundos", segundos}});
}

void DFeFalhaNFSe(const std::string& cnpj, const std::string& tipo, int vezes, double segundos) {
    Post("/admin/falha", {{"cnpj", cnpj}, {"tipo", tipo}, {"vezes", vezes}, {"segundos", segundos}, {"servico", "nfse"}});
}

nlohmann::json DFePedidos() { return Controle("/admin/pedidos", nullptr); }

}  // namespace lumbra::test
