#pragma once
// The capture cycle's task that fetches each company's NF-e and CT-e from the national
// environment's distribution service, and its NFS-e from the national NFS-e environment (unless
// turned off for the company), with the company's own A1 certificate, and writes them into the
// company's folder for the publishing task.
//
// Per company and kind the service is asked for what follows the last NSU received, page after
// page, until the last NSU reaches the highest; then (and after "nothing new", a block for
// consumption or any failure) the next request waits an hour, as the service demands: asking
// earlier blocks the company for another hour. One computer never asks for one CNPJ from two
// places at once (a lock per CNPJ held while asking).

#include "common/platform/ClienteHttps.h"

#include <chrono>
#include <functional>
#include <string>

namespace lumbra {

struct ContextoTarefa;

// Sends a SOAP request (PostSoap12); a test may put another transport in its place.
using TransporteSoap = std::function<RespostaHttps(const std::string& url, const std::string& acao, const std::string& envelope,
                                                   const CertificadoA1& cliente, const ConfiguracaoHttps& config)>;

// GETs a JSON answer (GetComCertificado); the same for the NFS-e.
using TransporteJson = std::function<RespostaHttps(const std::string& url, const CertificadoA1& cliente, const ConfiguracaoHttps& config)>;

struct OpcoesDistribuicao {
    TransporteSoap transporte = PostSoap12;
    TransporteJson transporteNfse = GetComCertificado;
    // Pages of 50 documents one run takes per company and stream; the rest waits for the next cycle.
    int maxPaginas = 20;
};

inline constexpr std::chrono::hours kEsperaDistribuicao{1};
// A certificate this close to its end is told once a day.
inline constexpr int kDiasAvisoCertificado = 30;

void ProcessaDistribuicaoDFe(const ContextoTarefa& c, const OpcoesDistribuicao& opcoes = {});

}  // namespace lumbra
