// The service control client against Windows' own service manager (Wine's services.exe here), on
// the real capture service: tests/windows/wine.sh installs and starts LMSvc before it runs this
// program and stops and removes it afterwards.

#include "common/ServiceControl.h"
#include "common/platform/ServiceManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Cliente {
    std::unique_ptr<lumbra::ServiceManager> sistema = lumbra::CriaServiceManagerDoSistema();
    std::vector<std::string> linhas;
    lumbra::ServiceControl controle{*sistema, [this](const std::string& l) { linhas.push_back(l); }};
};

TEST(ControleServicoWindows, ServicoRodandoParadoEIniciadoDeNovo) {
    Cliente c;
    ASSERT_EQ(c.controle.ServiceGetStatus("", "LMSvc"), lumbra::EstadoServico::Rodando) << "wine.sh starts LMSvc first";
    // The service manager refuses to start a running service; the client says so and the service
    // runs on untouched.
    EXPECT_FALSE(c.controle.ServiceStart("", "LMSvc"));
    EXPECT_EQ(c.controle.ServiceGetStatus("", "LMSvc"), lumbra::EstadoServico::Rodando);

    EXPECT_TRUE(c.controle.ServiceStop("", "LMSvc"));
    EXPECT_EQ(c.controle.ServiceGetStatus("", "LMSvc"), lumbra::EstadoServico::Parado);
    EXPECT_TRUE(c.controle.ServiceStop("", "LMSvc")) << "a stopped service counts as stopped";
    EXPECT_EQ(c.controle.ServiceGetStatus("", "LMSvc"), lumbra::EstadoServico::Parado);

    EXPECT_TRUE(c.controle.ServiceStart("", "LMSvc"));
    EXPECT_EQ(c.controle.ServiceGetStatus("", "LMSvc"), lumbra::EstadoServico::Rodando);
}

TEST(ControleServicoWindows, ServicoNaoInstalado) {
    Cliente c;
    EXPECT_EQ(c.controle.ServiceGetStatus("", "LMSvcNaoInstalado"), lumbra::EstadoServico::Desconhecido);
    EXPECT_FALSE(c.controle.ServiceStart("", "LMSvcNaoInstalado"));
    EXPECT_FALSE(c.controle.ServiceStop("", "LMSvcNaoInstalado"));
}

}  // namespace
