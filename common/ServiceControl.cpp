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

std::uint32_t EstadoPendente(std::uint32_t alvo) {
    return alvo == kServicoRodando ? kServicoIniciando : kServicoParando;
}

// Follows the service's checkpoint and wait hint until it reports `alvo`. Ends early when a query
// fails, when the checkpoint falls, when the state is neither `alvo` nor its pending state (a
// service that stopped during its start, for instance), or when the overall limit is reached.
void EsperaEstado(ServiceManager& manager, ServiceHandle& servico, ServiceStatus& status,
                  std::uint32_t alvo) {
    std::uint64_t esperado = 0;
    while (status.dwCurrentState != alvo) {
        if (status.dwCurrentState != EstadoPendente(alvo) || esperado >= kEsperaMaximaMs) return;
        const std::uint32_t checkpointAnterior = status.dwCheckPoint;
        // The hint is followed as given, except that no single pause reaches past the limit.
        const auto pausa = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(status.dwWaitHint, kEsperaMaximaMs - esperado));
        manager.Sleep(pausa);
        esperado += std::max<std::uint64_t>(pausa, kRodadaMinimaMs);
        if (!servico.Query(status)) return;
        if (status.dwCheckPoint < checkpointAnterior) return;
    }
}

}  // namespace

ServiceControl::ServiceControl(ServiceManager& manager, ServiceControlLog log)
    : manager_(manager), log_(std::move(log)) {}

bool ServiceControl::ServiceStart(const std::string& sMachine, const std::string& sService) {
    ServiceStatus status;
    {
        auto scm = manager_.Open(sMachine);
        auto servico = scm ? scm->OpenService(sService, kDireitoIniciar) : nullptr;
        if (servico && servico->Start() && servico->Query(status)) {
            if (log_) log_("] LMUpd solicitou inicio do serviço Nostrel...");
            EsperaEstado(manager_, *servico, status, kServicoRodando);
        }
        // The service handle closes before the manager's (declared after it).
    }
    if (log_) log_("] Status do serviço, código " + std::to_string(status.dwCurrentState));
    return status.dwCurrentState == kServicoRodando;
}

bool ServiceControl::ServiceStop(const std::string& sMachine, const std::string& sService) {
    if (log_) log_("] Iniciando parada do serviço LMSvc solicitado pelo LMUpd");
    ServiceStatus status;
    {
        auto scm = manager_.Open(sMachine);
        auto servico = scm ? scm->OpenService(sService, kDireitoParar) : nullptr;
        if (servico && servico->Stop(status) && servico->Query(status)) {
            if (log_) log_("] LMUpd solicitou parada do serviço Nostrel...");
            EsperaEstado(manager_, *servico, status, kServicoParado);
        }
    }
    if (log_) log_("] Status do serviço, código " + std::to_string(status.dwCurrentState));
    return status.dwCurrentState == kServicoParado;
}

std::uint32_t ServiceControl::ServiceGetStatus(const std::string& sMachine,
                                               const std::string& sService) {
    auto scm = manager_.Open(sMachine);
    if (!scm) return 0;
    auto servico = scm->OpenService(sService, kDireitoConsulta);
    if (!servico) return 0;
    ServiceStatus status;
    return servico->Query(status) ? status.dwCurrentState : 0;
}

}  // namespace lumbra
