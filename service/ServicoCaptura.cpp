#include "service/ServicoCaptura.h"

#include "common/RegistroServicos.h"
#include "common/platform/ServiceHost.h"
#include "service/ServiceLoop.h"
#include "service/SistemaCaptura.h"

namespace lumbra {

namespace {

class ServicoCaptura : public ServicoHospedado {
public:
    explicit ServicoCaptura(ServiceHandlers& handlers) : loop_(handlers) {}

    void Executa(const std::function<void()>& pronto) override {
        loop_.Run(
            [&] {
                pronto();
                PreparaExecucao();
            },
            RelataAoSistema);
    }
    void Pede(PedidoServico pedido) override { loop_.Post(pedido); }
    bool AceitaPausa() const override { return true; }

private:
    ServiceLoop loop_;
};

}  // namespace

int ExecutaServicoCaptura(ServiceHandlers& service, const std::filesystem::path& program) {
    ServicoCaptura servico(service);
    return ExecutaServico(RegistroServicoCaptura(std::filesystem::absolute(program)), servico);
}

std::string InstalaServico(ServiceHandlers& service, ServiceManager& manager, const std::filesystem::path& program) {
    service.ServiceBeforeInstall();
    std::string done = manager.Instala(RegistroServicoCaptura(std::filesystem::absolute(program)));
    service.ServiceAfterInstall();
    return done;
}

std::string DesinstalaServico(ServiceHandlers& service, ServiceManager& manager, const std::filesystem::path& program) {
    service.ServiceBeforeUninstall();
    std::string done = manager.Remove(RegistroServicoCaptura(std::filesystem::absolute(program)));
    service.ServiceAfterUninstall();
    return done;
}

}  // namespace lumbra
