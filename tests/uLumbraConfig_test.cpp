// Loading the settings from the cfg records, registration's template, and the service's switches.

#include "common/CommandLine.h"
#include "common/Error.h"
#include "common/RegistroServicos.h"
#include "common/SrvReadDat.h"
#include "common/SystemdUnit.h"
#include "common/TextCodec.h"
#include "common/platform/SecretStore.h"
#include "service/uLumbra.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumbra::test {
namespace {

struct Servico {
    TempDir dir;
    std::unique_ptr<TLMSvc> svc;
    Servico() {
        TLMSvc::Ambiente ambiente;
        ambiente.programa = dir.path() / "lumbra";
        svc = std::make_unique<TLMSvc>(std::move(ambiente), TLMSvc::Tarefas{});
        svc->pCaminhoEXE = dir.folder();
    }
    void Carrega(const std::vector<std::string>& lines) {
        dir.Write("LMPub.dat", EncodeLines(lines, TextEncoding::Cp1252));
        svc->CarregaConfigSistema();
    }
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("LMSrv"))
                for (auto& line : ReadTextLines(entry.path())) lines.push_back(line.substr(11));
        return lines;
    }
};

TEST(CarregaConfigSistema, SettingsFromCfgRecords) {
    struct Caso {
        const char* nome;
        std::vector<std::string> linhas;
        std::string TLMSvc::*campo;
        std::string esperado;
    };
    const std::vector<Caso> casos = {
        {"key compared without case, minimum interval", {"|cfg|SendTime|30|"}, &TLMSvc::pSendTime, "60"},
        {"kind compared with case", {"|CFG|sendtime|120|"}, &TLMSvc::pSendTime, "60"},
        {"negative interval", {"|cfg|sendtime|-5|"}, &TLMSvc::pSendTime, "60"},
        {"zero interval", {"|cfg|sendtime|0|"}, &TLMSvc::pSendTime, "60"},
        {"interval kept", {"|cfg|sendtime|120|"}, &TLMSvc::pSendTime, "120"},
        {"empty interval", {"|cfg|sendtime||"}, &TLMSvc::pSendTime, "60"},
        {"default batch", {"|cfg|servername|x|"}, &TLMSvc::pSendFiles, "25"},
        {"blank splits a value", {"|cfg|idcomput|servidor1 ou computador do fulano|"}, &TLMSvc::pIdComput, "servidor1"},
        {"quoted value kept whole", {"|cfg|idcomput|\"servidor1 ou computador do fulano\"|"}, &TLMSvc::pIdComput,
         "servidor1 ou computador do fulano"},
        {"line starting with a blank is a comment", {" |cfg|servername|a|"}, &TLMSvc::pServerName, ""},
        {"line starting with # is a comment", {"#|cfg|servername|a|"}, &TLMSvc::pServerName, ""},
        {"later line wins", {"|cfg|servername|a|", "|cfg|servername|b|"}, &TLMSvc::pServerName, "b"},
        {"trailing bar gives an empty value", {"|cfg|servername|a|", "|cfg|servername|"}, &TLMSvc::pServerName, ""},
        {"unknown key skipped", {"|cfg|outra|x|", "|cfg|loginuser|u@x.com|"}, &TLMSvc::pLoginUser, "u@x.com"},
        {"clear password taken as written", {"|cfg|passuser|123|"}, &TLMSvc::pPassUser, "123"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Servico s;
        s.Carrega(c.linhas);
        EXPECT_EQ(c.esperado, (*s.svc).*c.campo);
        EXPECT_EQ("Carregando configuracoes de LMPub.dat", s.Log().at(0));
        EXPECT_EQ(1u, s.Log().size()) << s.Log().back();
    }
}

TEST(CarregaConfigSistema, ProtectedPasswordIsOpened) {
    TempDir keys;
    setenv("LUMBRA_MACHINE_KEY", (keys.path() / "machine.key").c_str(), 1);
    Servico s;
    s.Carrega({"|cfg|passuser|" + ProtegeSenha("minha senha|\"x\"") + "|"});
    EXPECT_EQ("minha senha|\"x\"", s.svc->pPassUser);
    unsetenv("LUMBRA_MACHINE_KEY");
}

TEST(CarregaConfigSistema, AKeyWithoutValueStopsTheLoadingWhereItStands) {
    Servico s;
    s.Carrega({"|cfg|servername|a|", "|cfg|loginuser", "|cfg|idcomput|b|"});
    EXPECT_EQ("a", s.svc->pServerName);
    EXPECT_EQ("", s.svc->pIdComput) << "lines after the bad one are not applied";
    EXPECT_EQ("", s.svc->pSendTime) << "nor are the defaults";
    EXPECT_EQ("Erro na leitura de LMPub.dat: Índice da lista fora dos limites (3)", s.Log().back());

    Servico semChave;
    semChave.Carrega({"|cfg"});
    EXPECT_EQ("Erro na leitura de LMPub.dat: Índice da lista fora dos limites (2)", semChave.Log().back());
}

TEST(CarregaConfigSistema, AnIntervalThatIsNotANumberIsLoggedAndKept) {
    Servico s;
    s.Carrega({"|cfg|sendtime|sessenta|"});
    EXPECT_EQ("sessenta", s.svc->pSendTime);
    EXPECT_EQ("Erro na leitura de LMPub.dat: 'sessenta' não é um valor inteiro válido", s.Log().back());
}

TEST(Registro, TemplateWrittenOnceAndNeverReplaced) {
    Servico s;
    s.svc->pCaminhoEXE.clear();  // registration runs before any start
    s.svc->ServiceBeforeInstall();
    s.svc->ServiceAfterInstall();
    auto lines = ReadTextLines(s.dir.path() / "LMPub.dat");
    ASSERT_EQ(33u, lines.size());
    EXPECT_EQ("# ARQUIVO DE CONFIGURAÇÃO DO SERVIÇO DE PUBLICAÇÃO AUTOMÁTICO DE DOCUMENTOS", lines[0]);

    s.dir.Write("LMPub.dat", "|cfg|servername|meu|\r\n");
    s.svc->ServiceAfterInstall();
    EXPECT_EQ("|cfg|servername|meu|\r\n", TempDir::Read(s.dir.path() / "LMPub.dat"));
    EXPECT_EQ(std::vector<std::string>({"Iniciando processo de instalacao", "Serviço Instalado", "Serviço Instalado"}),
              s.Log());
}

TEST(Opcoes, SwitchesBehindSlashOrDashInAnyCase) {
    struct Caso {
        std::vector<std::string> args;
        bool instalar, desinstalar, silencioso;
    };
    const std::vector<Caso> casos = {
        {{}, false, false, false},
        {{"/INSTALL"}, true, false, false},
        {{"-install", "/Silent"}, true, false, true},
        {{"/uninstall", "-SILENT"}, false, true, true},
        {{"INSTALL", "/install2", "--install"}, false, false, false},
    };
    for (const Caso& c : casos) {
        OpcoesServico o = LeOpcoes(c.args);
        EXPECT_EQ(c.instalar, o.instalar);
        EXPECT_EQ(c.desinstalar, o.desinstalar);
        EXPECT_EQ(c.silencioso, o.silencioso);
    }
}

TEST(Opcoes, AutorizarEmailTakesTheAddressAndAnOptionalProvider) {
    struct Caso {
        std::vector<std::string> args;
        std::string email, provedor;
    };
    const std::vector<Caso> casos = {
        {{"/AUTORIZAR-EMAIL", "ana@x.com.br"}, "ana@x.com.br", ""},
        {{"-autorizar-email", "ana@x.com.br", "google"}, "ana@x.com.br", "google"},
        // A switch is never taken for the address or the provider.
        {{"/AUTORIZAR-EMAIL", "/SILENT"}, "", ""},
        {{"/AUTORIZAR-EMAIL", "ana@x.com.br", "/SILENT"}, "ana@x.com.br", ""},
    };
    for (const Caso& c : casos) {
        OpcoesServico o = LeOpcoes(c.args);
        EXPECT_TRUE(o.autorizarEmail);
        EXPECT_EQ(c.email, o.email);
        EXPECT_EQ(c.provedor, o.provedorEmail);
    }
    EXPECT_TRUE(LeOpcoes({"/AUTORIZAR-EMAIL", "/SILENT"}).silencioso);
    EXPECT_FALSE(LeOpcoes({"/INSTALL", "ana@x.com.br"}).autorizarEmail);
}

TEST(UnidadeSystemd, RunsTheProgramAsANotifyServiceAndRefusesUnsafePaths) {
    std::string unit = UnidadeSystemd(RegistroServicoCaptura("/opt/lumbra/lumbra"));
    EXPECT_EQ("[Unit]\n"
              "Description=Quorvane\n"
              "Wants=network-online.target\n"
              "After=network-online.target\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "ExecStart=/opt/lumbra/lumbra\n"
              "WorkingDirectory=/opt/lumbra\n"
              "TimeoutStopSec=15min\n"
              "Restart=on-failure\n"
              "RestartSec=30\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n",
              unit);
    for (const char* bad : {"/opt/my lumbra/lumbra", "/opt/$HOME/lumbra", "/opt/a;b/lumbra", "lumbra", "/opt/x\nExecStartPre=/bin/sh"})
        EXPECT_THROW(UnidadeSystemd(RegistroServicoCaptura(bad)), Error) << bad;
}

}  // namespace
}  // namespace lumbra::test

namespace lumbra::test {
namespace {

TEST(Inicio, AVersionFileThatCannotBeWrittenEndsTheStartWithTheTimerOff) {
    Servico s;
    s.dir.Write("lmupd", "");
    // A folder with something in it where lumbra.ver should be: the rename over it fails.
    s.dir.Write("lumbra.ver/x", "");
    s.Carrega({"|cfg|servername|127.0.0.1|", "|cfg|loginuser|u@e.com.br|", "|cfg|passuser|x|"});
    s.svc->ServiceStart();
    EXPECT_FALSE(s.svc->tmrCaptura.Enabled());
    EXPECT_FALSE(s.svc->pErrOnStart);
    auto log = s.Log();
    EXPECT_EQ(0u, log.back().rfind("Erro ao substituir o arquivo ", 0)) << log.back();
    for (const auto& line : log) EXPECT_NE("Criado arquivo de controle de versao lumbra.ver", line);
}

}  // namespace
}  // namespace lumbra::test
