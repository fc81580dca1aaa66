#include "service/TarefaDistribuicao.h"

#include "common/CertificadoA1.h"
#include "common/CertificadosEmpresas.h"
#include "common/Rotinas.h"
#include "common/Wildcard.h"
#include "common/platform/HoraLocal.h"
#include "common/platform/SingleInstance.h"
#include "service/AutoridadesIcpBrasil.h"
#include "service/ContextoTarefa.h"
#include "service/DistribuicaoDFe.h"
#include "service/DistribuicaoNFSe.h"
#include "service/EntregaDFe.h"
#include "service/EstadoDFe.h"

#include <algorithm>
#include <cstdio>

namespace lumbra {
namespace {

using Relogio = std::chrono::system_clock;

std::string Hora(Relogio::time_point t) {
    const auto tm = HoraLocal(t);
    if (!tm) return "?";
    char texto[64];
    std::snprintf(texto, sizeof texto, "%02d/%02d %02d:%02d", tm->tm_mday, tm->tm_mon + 1, tm->tm_hour, tm->tm_min);
    return texto;
}

// The folder the company's documents go to: the one chosen with its certificate, or the first of
// its publishing folders whose mask takes an XML file.
std::string PastaDosDocumentos(const CertificadoEmpresa& empresa, const std::vector<RegistroPublicar>& publicar) {
    if (!empresa.pasta.empty()) return empresa.pasta;
    for (const RegistroPublicar& r : publicar) {
        if (!r.Tem(RegistroPublicar::kPasta) || SoNumeros(r.Cnpj()) != empresa.cnpj) continue;
        auto [pasta, mascara] = DivideFilespec(r.Pasta());
        if (CorrespondeMascara("documento.xml", mascara)) return pasta;
    }
    return {};
}

std::string MotivoDoStatus(const RespostaDistribuicao& r) {
    const std::string status = std::to_string(r.cStat) + " - " + r.xMotivo;
    switch (r.cStat) {
        case 656:
            return "o serviço bloqueou a empresa por uma hora por consumo indevido (" + status + ")";
        case 593:
            return "o CNPJ consultado não tem a raiz do CNPJ do certificado (" + status + ")";
        case 589:
            return "o NSU pedido é maior que o último do serviço (" + status + ")";
        default:
            return "o serviço recusou a consulta (" + status + ")";
    }
}

// The company's events name it; the company the publishing task handled last comes back after.
class EmpresaNosEventos {
public:
    EmpresaNosEventos(EventosServidor& eventos, const std::string& cnpj) : eventos_(eventos), anterior_(eventos.empresa) {
        eventos_.empresa.pCNPJ = cnpj;
    }
    ~EmpresaNosEventos() { eventos_.empresa = anterior_; }
    EmpresaNosEventos(const EmpresaNosEventos&) = delete;
    EmpresaNosEventos& operator=(const EmpresaNosEventos&) = delete;

private:
    EventosServidor& eventos_;
    EmpresaDosEventos anterior_;
};

// One company, one stream of documents: its state file, and how the documents received reach the
// company's folder and failures are told.
class Consulta {
public:
    Consulta(const ContextoTarefa& c, const OpcoesDistribuicao& o, const CertificadoEmpresa& empresa, const CertificadoA1& certificado,
             std::string nome, const std::string& sigla, std::string pasta, ConfiguracaoHttps https)
        : c_(c), o_(o), empresa_(empresa), certificado_(certificado), nome_(std::move(nome)), sigla_(sigla), pasta_(std::move(pasta)),
          https_(std::move(https)), arquivo_(ArquivoEstadoDFe(c.pCaminhoEXE, empresa.cnpj, sigla)) {}
    virtual ~Consulta() = default;
    Consulta(const Consulta&) = delete;
    Consulta& operator=(const Consulta&) = delete;

    void Executa() {
        try {
            estado_ = LeEstadoDFe(arquivo_);
        } catch (const Error& e) {
            Erro(std::string(e.what()) + " (apague o arquivo para recomeçar do NSU zero)");
            return;
        }
        // A run that ended before its documents were all in the folder: they come first.
        if (!estado_.pendentes.empty() && !Entrega()) return;
        if (c_.agora() < estado_.proximaConsulta) return;
        Pagina();
    }

protected:
    // Asks page after page from estado_.ultNsu, as the stream's service wants.
    virtual void Pagina() = 0;

    // Told once for the run: how many came, and where they went.
    void Recebidos(int recebidos) {
        if (recebidos == 0) return;
        std::string texto = std::to_string(recebidos) + " documentos de " + nome_ + " recebidos para a empresa " + empresa_.cnpj + " (NSU " +
                            estado_.ultNsu;
        if (!estado_.maxNsu.empty()) texto += " de " + estado_.maxNsu;
        texto += "), gravados em " + pasta_;
        c_.doSaveLog("DF-e: " + texto);
        c_.InformaLogDtc("9", "sucesso dfe " + sigla_ + " " + empresa_.cnpj, texto);
    }

    void NadaNovo() const {
        c_.doSaveLog("DF-e: nenhum documento novo de " + nome_ + " para a empresa " + empresa_.cnpj + "; próxima consulta em " +
                     Hora(estado_.proximaConsulta));
    }

    bool Grava() {
        try {
            GravaEstadoDFe(arquivo_, estado_);
            return true;
        } catch (const Error& e) {
            Erro(std::string(e.what()) + "; a consulta será repetida a partir do NSU " + estado_.ultNsu);
            return false;
        }
    }

    // The pending documents into the folder; false (and told) when they could not all be written:
    // they stay in the state file for the next cycle.
    bool Entrega() {
        try {
            EntregaDocumentos(pasta_, estado_.pendentes);
        } catch (const Error& e) {
            Erro("os documentos recebidos não puderam ser gravados em " + pasta_ + ": " + e.what() +
                 "; ficam guardados e serão gravados no próximo ciclo");
            return false;
        }
        estado_.pendentes.clear();
        return Grava();
    }

    // No answer that counts: the next request waits the hour, as after a block.
    void Falha(const std::string& motivo) {
        estado_.proximaConsulta = c_.agora() + kEsperaDistribuicao;
        estado_.ultimoResultado = motivo;
        Erro(motivo + "; próxima consulta em " + Hora(estado_.proximaConsulta));
        Grava();
    }

    void Erro(const std::string& motivo) const {
        const std::string texto = "Erro na distribuição de " + nome_ + " da empresa " + empresa_.cnpj + ": " + motivo;
        c_.doSaveLog(texto);
        c_.InformaLogDtc("E", texto);
    }

    const ContextoTarefa& c_;
    const OpcoesDistribuicao& o_;
    const CertificadoEmpresa& empresa_;
    const CertificadoA1& certificado_;
    std::string nome_, sigla_;
    std::string pasta_;
    ConfiguracaoHttps https_;
    std::filesystem::path arquivo_;
    EstadoDFe estado_;
};

// NF-e or CT-e from the national environment's SOAP distribution, with its hour rule.
class ConsultaDFe : public Consulta {
public:
    ConsultaDFe(const ContextoTarefa& c, const OpcoesDistribuicao& o, const CertificadoEmpresa& empresa, const CertificadoA1& certificado,
                TipoDFe tipo, std::string pasta, ConfiguracaoHttps https)
        : Consulta(c, o, empresa, certificado, NomeDoTipo(tipo), SiglaDoTipo(tipo), std::move(pasta), std::move(https)), tipo_(tipo) {}

private:
    void Pagina() override {
        const std::string url = Endereco();
        int recebidos = 0;
        for (int pagina = 0; pagina < o_.maxPaginas; ++pagina) {
            if (pagina > 0 && c_.ParadaPedida()) break;
            const std::string pedido = estado_.ultNsu;
            RespostaDistribuicao r;
            int status = 0;
            try {
                const RespostaHttps resposta =
                    o_.transporte(url, AcaoDistribuicao(tipo_), PedidoDistribuicao(tipo_, c_.instalacao.dfeAmbiente, empresa_.uf, empresa_.cnpj, estado_.ultNsu),
                                  certificado_, https_);
                status = resposta.status;
                r = LeRespostaDistribuicao(resposta.corpo);
            } catch (const ErroRespostaDFe& e) {
                // A SOAP fault says why by itself (it comes with HTTP 500); anything else is told with its status.
                const std::string motivo = e.what();
                Falha(status != 200 && !motivo.starts_with("falha SOAP") ? "HTTP " + std::to_string(status) + ", " + motivo : motivo);
                return;
            } catch (const Error& e) {
                Falha(e.what());
                return;
            }
            const Relogio::time_point agora = c_.agora();
            estado_.ultimaConsulta = agora;
            estado_.ultimoResultado = std::to_string(r.cStat) + " - " + r.xMotivo;
            // Never back: an older NSU would be out of sequence.
            if (!r.ultNsu.empty() && r.ultNsu > estado_.ultNsu) estado_.ultNsu = r.ultNsu;
            if (r.cStat == 137) {
                estado_.maxNsu = r.maxNsu;
                estado_.proximaConsulta = agora + kEsperaDistribuicao;
                if (!Grava()) return;
                if (recebidos == 0) NadaNovo();
                break;
            }
            if (r.cStat != 138) {
                Falha(MotivoDoStatus(r));
                return;
            }
            if (r.ultNsu.empty() || r.maxNsu.empty()) {
                Falha("resposta 138 sem ultNSU ou maxNSU");
                return;
            }
            for (const DocZip& d : r.documentos) {
                try {
                    std::string xml = DescompactaDocZip(d.base64);
                    std::string nome = NomeDoDocumento(d, xml);
                    estado_.pendentes.push_back({d.nsu, d.schema, std::move(nome), std::move(xml)});
                } catch (const Error& e) {
                    Erro("o documento de NSU " + d.nsu + " (" + d.schema + ") não pôde ser lido: " + e.what() +
                         "; consulte-o no portal pela chave ou pelo NSU");
                }
            }
            estado_.maxNsu = r.maxNsu;
            // An answer that does not move on is taken as the end: asking the same NSU again at once
            // would be punished.
            const bool fim = estado_.ultNsu >= estado_.maxNsu || estado_.ultNsu == pedido;
            estado_.proximaConsulta = fim ? agora + kEsperaDistribuicao : agora;
            const std::size_t nestaPagina = estado_.pendentes.size();
            // The documents and the NSU they reach, together, before any document leaves this file.
            if (!Grava()) return;
            if (!Entrega()) return;
            recebidos += static_cast<int>(nestaPagina);
            if (fim) break;
        }
        Recebidos(recebidos);
    }

    std::string Endereco() const {
        const std::string& definido = tipo_ == TipoDFe::NFe ? c_.instalacao.dfeNfeUrl : c_.instalacao.dfeCteUrl;
        return definido.empty() ? EnderecoDistribuicao(tipo_, c_.instalacao.dfeAmbiente) : definido;
    }

    TipoDFe tipo_;
};

// NFS-e from the national NFS-e environment (ADN). It publishes no rule for how often a party may
// ask, so this one is the NF-e's, kept on the safe side: pages follow each other only while they
// come full (50 documents); a page with fewer, an answer with none, a rejection or any failure
// leaves the next request for an hour later.
class ConsultaNFSe : public Consulta {
public:
    ConsultaNFSe(const ContextoTarefa& c, const OpcoesDistribuicao& o, const CertificadoEmpresa& empresa, const CertificadoA1& certificado,
                 std::string pasta, ConfiguracaoHttps https)
        : Consulta(c, o, empresa, certificado, "NFS-e", "nfse", std::move(pasta), std::move(https)) {}

private:
    void Pagina() override {
        const std::string base = c_.instalacao.dfeNfseUrl.empty() ? EnderecoNFSe(c_.instalacao.dfeAmbiente) : c_.instalacao.dfeNfseUrl;
        int recebidos = 0;
        for (int pagina = 0; pagina < o_.maxPaginas; ++pagina) {
            if (pagina > 0 && c_.ParadaPedida()) break;
            RespostaNFSe r;
            try {
                const RespostaHttps resposta =
                    o_.transporteNfse(UrlDistribuicaoNFSe(base, estado_.ultNsu, empresa_.cnpj, certificado_.Dados().cnpj), certificado_, https_);
                r = LeRespostaNFSe(resposta.status, resposta.corpo);
            } catch (const Error& e) {
                Falha(e.what());
                return;
            }
            const Relogio::time_point agora = c_.agora();
            estado_.ultimaConsulta = agora;
            estado_.proximaConsulta = agora + kEsperaDistribuicao;
            if (r.situacao == RespostaNFSe::Situacao::Rejeicao) {
                Falha("o serviço recusou a consulta (REJEICAO" + (r.erros.empty() ? std::string() : ": " + Junta(r.erros)) + ")");
                return;
            }
            for (const std::string& alerta : r.alertas) c_.doSaveLog("DF-e: alerta do serviço de NFS-e para a empresa " + empresa_.cnpj + ": " + alerta);
            // Only what follows the NSU asked for: a document already received is never written twice.
            std::size_t novos = 0;
            for (const DocumentoNFSe& d : r.documentos) {
                if (d.nsu <= estado_.ultNsu) continue;
                ++novos;
                try {
                    std::string xml = DescompactaDocZip(d.base64);
                    std::string nome = NomeDoDocumentoNFSe(d, xml);
                    estado_.pendentes.push_back({d.nsu, d.tipo, std::move(nome), std::move(xml)});
                } catch (const Error& e) {
                    Erro("o documento de NSU " + d.nsu + " (" + TipoLegivel(d.tipo) + ") não pôde ser lido: " + e.what() +
                         "; consulte-o no portal da NFS-e pela chave ou pelo NSU");
                }
            }
            if (novos == 0) {
                estado_.ultimoResultado = "nenhum documento localizado";
                if (!Grava()) return;
                if (recebidos == 0) NadaNovo();
                break;
            }
            for (const DocumentoNFSe& d : r.documentos) estado_.ultNsu = std::max(estado_.ultNsu, d.nsu);
            estado_.ultimoResultado = std::to_string(r.documentos.size()) + " documentos localizados";
            const bool cheia = r.documentos.size() >= kDocumentosPorPaginaNFSe;
            if (cheia) estado_.proximaConsulta = agora;
            const std::size_t nestaPagina = estado_.pendentes.size();
            // The documents and the NSU they reach, together, before any document leaves this file.
            if (!Grava()) return;
            if (!Entrega()) return;
            recebidos += static_cast<int>(nestaPagina);
            if (!cheia) break;
        }
        Recebidos(recebidos);
    }

    static std::string Junta(const std::vector<std::string>& textos) {
        std::string junto;
        for (const std::string& t : textos) junto += (junto.empty() ? "" : "; ") + t;
        return junto;
    }

    // The kind as the answer named it, for a message: letters only.
    static std::string TipoLegivel(const std::string& tipo) {
        std::string legivel;
        for (char ch : tipo.substr(0, 20))
            if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_') legivel += ch;
        return legivel.empty() ? "documento" : legivel;
    }
};

// Told once a day: the same problem would otherwise fill the log every minute.
void AvisoDoDia(const ContextoTarefa& c, const std::string& chave, const std::string& status, const std::string& texto) {
    if (!c.avisosDiarios.Avisa(chave, texto, c.agora())) return;
    c.doSaveLog(texto);
    c.InformaLogDtc(status, texto);
}

// Whether a kind of the company has documents waiting for the folder or a request due: only then
// is the certificate opened (its key is derived from the password, which costs a little for each
// company at every cycle). A state that cannot be read counts as due, so that it is told.
bool TemAlgoAFazer(const ContextoTarefa& c, const CertificadoEmpresa& empresa) {
    std::vector<std::string> siglas{SiglaDoTipo(TipoDFe::NFe), SiglaDoTipo(TipoDFe::CTe)};
    if (empresa.nfse) siglas.push_back("nfse");
    for (const std::string& sigla : siglas) {
        try {
            const EstadoDFe e = LeEstadoDFe(ArquivoEstadoDFe(c.pCaminhoEXE, empresa.cnpj, sigla));
            if (!e.pendentes.empty() || c.agora() >= e.proximaConsulta) return true;
        } catch (const Error&) {
            return true;
        }
    }
    return false;
}

void ProcessaEmpresa(const ContextoTarefa& c, const OpcoesDistribuicao& o, const CertificadoEmpresa& empresa,
                     const std::vector<RegistroPublicar>& publicar) {
    if (!TemAlgoAFazer(c, empresa)) return;
    EmpresaNosEventos nosEventos(c.eventos, empresa.cnpj);
    const std::string chave = "dfe-certificado-" + empresa.cnpj;
    std::unique_ptr<CertificadoA1> certificado;
    try {
        certificado = std::make_unique<CertificadoA1>(empresa.pfx, empresa.senha);
    } catch (const ErroCertificado& e) {
        AvisoDoDia(c, chave, "E", "Certificado da empresa " + empresa.cnpj + " não pôde ser aberto: " + e.what() +
                                       ". Importe-o novamente; nenhuma consulta de documentos é feita até lá");
        return;
    }
    const DadosCertificado& dados = certificado->Dados();
    const long dias = DiasDeValidade(dados, c.agora());
    if (dados.validoAte <= c.agora()) {
        AvisoDoDia(c, chave, "E", "Certificado da empresa " + empresa.cnpj + " venceu em " + DataCurta(dados.validoAte) +
                                       ": nenhuma consulta de documentos é feita até que um novo seja importado");
        return;
    }
    if (!MesmaRaizCnpj(dados.cnpj, empresa.cnpj)) {
        AvisoDoDia(c, chave, "E", "Certificado guardado para a empresa " + empresa.cnpj + " é do CNPJ " + dados.cnpj +
                                       ": nenhuma consulta de documentos é feita até que o certificado certo seja importado");
        return;
    }
    if (dias <= kDiasAvisoCertificado)
        AvisoDoDia(c, chave, "9", "Certificado da empresa " + empresa.cnpj + " vence em " + DataCurta(dados.validoAte) + " (" +
                                       std::to_string(dias) + " dias): importe o novo certificado antes disso");
    else
        c.avisosDiarios.Esquece(chave);

    const std::string pasta = PastaDosDocumentos(empresa, publicar);
    if (pasta.empty()) {
        AvisoDoDia(c, "dfe-pasta-" + empresa.cnpj, "E",
                   "A empresa " + empresa.cnpj + " tem certificado mas nenhuma pasta de publicação que receba arquivos XML: "
                   "escolha a pasta dos seus documentos no assistente; nenhuma consulta de documentos é feita até lá");
        return;
    }

    // One place at a time asks for a CNPJ: two would go out of sequence and block it.
    std::unique_ptr<SingleInstance> trava;
    try {
        trava = AdquireInstanciaUnica("LMDFe-" + empresa.cnpj);
    } catch (const Error& e) {
        c.doSaveLog("Erro na distribuição de documentos da empresa " + empresa.cnpj + ": " + e.what());
        return;
    }
    if (!trava) {
        c.doSaveLog("DF-e: a empresa " + empresa.cnpj + " já está sendo consultada por outro programa neste computador; "
                    "fica para o próximo ciclo");
        return;
    }

    ConfiguracaoHttps https;
    https.arquivoCa = c.instalacao.dfeCaFile;
    https.autoridadesPem = AutoridadesIcpBrasil();
    https.limite = std::chrono::seconds(c.instalacao.dfeTimeoutSeg);
    https.maxCorpo = 32u << 20;
    for (TipoDFe tipo : {TipoDFe::NFe, TipoDFe::CTe}) {
        if (c.ParadaPedida()) return;
        ConsultaDFe(c, o, empresa, *certificado, tipo, pasta, https).Executa();
    }
    if (empresa.nfse && !c.ParadaPedida()) ConsultaNFSe(c, o, empresa, *certificado, pasta, https).Executa();
}

}  // namespace

void ProcessaDistribuicaoDFe(const ContextoTarefa& c, const OpcoesDistribuicao& opcoes) {
    const std::vector<CertificadoEmpresa> empresas = CertificadosEmpresas(c.pCaminhoEXE, [&c](const std::string& erro) {
        AvisoDoDia(c, "dfe-arquivo-" + erro, "E", erro);
    });
    if (empresas.empty()) return;
    if (!c.instalacao.dfeErro.empty()) {
        AvisoDoDia(c, "dfe-configuracao", "E", "Distribuição de documentos parada: " + c.instalacao.dfeErro);
        return;
    }
    const std::vector<RegistroPublicar> publicar = c.CarregaInstrucoes<RegistroPublicar>();
    for (const CertificadoEmpresa& empresa : empresas) {
        if (c.ParadaPedida()) return;
        // A company's failure never stops the next one.
        try {
            ProcessaEmpresa(c, opcoes, empresa, publicar);
        } catch (const Error& e) {
            c.doSaveLog("Erro na distribuição de documentos da empresa " + empresa.cnpj + ": " + e.what());
        }
    }
}

}  // namespace lumbra
