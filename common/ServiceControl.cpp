#include "common/ServiceControl.h"

#include <algorithm>
#include <utility>

namespace lumbra {

namespace {

// A stop waits for a running capture cycle, and the service unit allows 15 minutes for it; the
// wait gives up a little later than that.
constexpr std::uint64_t kEsperaMaximaMs = 16ull * 60 * 1000;
// Each round of the wait counts at least this much against the limit, so a service that stays
// pending with a wait hint of 0 is not queried without end.
constexpr std::uint64_t kRodadaMinimaMs = 100;

EstadoServico EstadoPendente(EstadoServico alvo) {
    return alvo == EstadoServico::Rodando ? EstadoServico::Iniciando : EstadoServico::Parando;
}

std::string Codigo(const SituacaoServico& situacao) {
    return std::to_string(static_cast<std::uint32_t>(situacao.estado));
}

// Follows the service's progress and expected wait until it reports `alvo`. Ends early when a query
// fails, when the progress falls back, when the state is neither `alvo` nor its pending state (a
// service that stopped during its start, for instance), or when the overall limit is reached.
void EsperaEstado(ServiceManager& manager, ServiceHandle& servico, SituacaoServico& situacao,
                  EstadoServico alvo) {
    std::uint64_t esperado = 0;
    while (situacao.estado != alvo) {
        if (situacao.estado != EstadoPendente(alvo) || esperado >= kEsperaMaximaMs) return;
        const std::uint32_t progressoAnterior = situacao.progresso;
        // The expected wait is followed as given, except that no single pause reaches past the limit.
        const auto pausa = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(situacao.esperaMs, kEsperaMaximaMs - esperado));
        manager.Sleep(pausa);
        esperado += std::max<std::uint64_t>(pausa, kRodadaMinimaMs);
        if (!servico.Query(situacao)) return;
        if (situacao.progresso < progressoAnterior) return;
    }
}

}  // namespace

ServiceControl::ServiceControl(ServiceManager& manager, ServiceControlLog log)
    : manager_(manager), log_(std::move(log)) {}

bool ServiceControl::ServiceStart(const std::string& sMachine, const std::string& sService) {
    SituacaoServico situacao;
    {
        auto scm = manager_.Open(sMachine);
        auto servico = scm ? scm->OpenService(sService, kDireitoIniciar) : nullptr;
        if (servico && servico->Start() && servico->Query(situacao)) {
            if (log_) log_("] LMUpd solicitou inicio do serviço Nostrel...");
            EsperaEstado(manager_, *servico, situacao, EstadoServico::Rodando);
        }
        // The service handle closes before the manager's (declared after it).
    }
    if (log_) log_("] Status do serviço, código " + Codigo(situacao));
    return situacao.estado == EstadoServico::Rodando;
}

bool ServiceControl::ServiceStop(const std::string& sMachine, const std::string& sService) {
    if (log_) log_("] Iniciando parada do serviço LMSvc solicitado pelo LMUpd");
    SituacaoServico situacao;
    {
        auto scm = manager_.Open(sMachine);
        auto servico = scm ? scm->OpenService(sService, kDireitoParar) : nullptr;
        if (servico && servico->Stop(situacao) && servico->Query(situacao)) {
            if (log_) log_("] LMUpd solicitou parada do serviço Nostrel...");
            EsperaEstado(manager_, *servico, situacao, EstadoServico::Parado);
        }
    }
    if (log_) log_("] Status do serviço, código " + Codigo(situacao));
    return situacao.estado == EstadoServico::Parado;
}

EstadoServico ServiceControl::ServiceGetStatus(const std::string& sMachine, const std::string& sService) {
    auto scm = manager_.Open(sMachine);
    if (!scm) return EstadoServico::Desconhecido;
    auto servico = scm->OpenService(sService, kDireitoConsulta);
    if (!servico) return EstadoServico::Desconhecido;
    SituacaoServico situacao;
    return servico->Query(situacao) ? situacao.estado : EstadoServico::Desconhecido;
}

}  // namespace lumbra
