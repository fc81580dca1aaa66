// Registration's template, the service's switches and a start that cannot write its version file.
// How the settings are read from the cfg records: tests/setup/LeituraCfg_test.cpp, beside the
// updater's and the wizard's readings.

#include "common/CommandLine.h"
#include "common/Error.h"
#include "common/RegistroServicos.h"
#include "common/SrvReadDat.h"
#include "common/SystemdUnit.h"
#include "common/TextCodec.h"
#include "service/uLumbra.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumbra::test {
namespace {

// Checks the service object and its helper functions in process: what registration leaves in the
// folder, how switches are read, the systemd unit's text and a start that fails half-way. The
// registration and start tests share a fixture that points the service at a temporary folder; they
// put files there, call the service's methods directly and read files and log lines back. The
// switch and unit tests only pass values to free functions. `dir` is declared before `svc`, so the
// service is destroyed before its folder.
struct Servico {
    TempDir dir;
    std::unique_ptr<TLMSvc> svc;
    Servico() {
        TLMSvc::Ambiente ambiente;
        ambiente.programa = dir.path() / "lumbra";
        // The empty Tarefas is enough because no test here runs a capture cycle.
        svc = std::make_unique<TLMSvc>(std::move(ambiente), TLMSvc::Tarefas{});
        svc->pCaminhoEXE = dir.folder();
    }
    void Carrega(const std::vector<std::string>& lines) {
        dir.Write("LMPub.dat", EncodeLines(lines, TextEncoding::Cp1252));
        svc->CarregaConfigSistema();
    }
    // Cuts the first 11 characters off each line, so tests compare only the text after that
    // prefix; a shorter line makes substr throw. The directory's order is unspecified, so line
    // order holds within one log file only.
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("LMSrv"))
                for (auto& line : ReadTextLines(entry.path())) lines.push_back(line.substr(11));
        return lines;
    }
};

TEST(Registro, TemplateWrittenOnceAndNeverReplaced) {
    Servico s;
    s.svc->pCaminhoEXE.clear();  // registration runs before any start
    s.svc->ServiceBeforeInstall();
    s.svc->ServiceAfterInstall();
    auto lines = ReadTextLines(s.dir.path() / "LMPub.dat");
    ASSERT_EQ(33u, lines.size());
    EXPECT_EQ("# ARQUIVO DE CONFIGURAÇÃO DO SERVIÇO DE PUBLICAÇÃO AUTOMÁTICO DE DOCUMENTOS", lines[0]);

    // A one-line file stands in for settings already edited: the second registration has to leave
    // its bytes alone.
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
    // The last case is all near misses: no prefix, a longer word and a double dash.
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
        // The flag is set even when no address follows, so an empty `email` is what tells the
        // caller that it is missing.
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
    // One case each for a space, a dollar sign, a semicolon, a path without a folder and a line
    // break, which would start a directive of its own in the unit.
    for (const char* bad : {"/opt/my lumbra/lumbra", "/opt/$HOME/lumbra", "/opt/a;b/lumbra", "lumbra", "/opt/x\nExecStartPre=/bin/sh"})
        EXPECT_THROW(UnidadeSystemd(RegistroServicoCaptura(bad)), Error) << bad;
}

}  // namespace
}  // namespace lumbra::test

namespace lumbra::test {
namespace {

TEST(Inicio, AVersionFileThatCannotBeWrittenEndsTheStartWithTheTimerOff) {
    Servico s;
    // The updater's presence, even as an empty file, makes the start write lumbra.ver; without it
    // the rename under test would not be reached.
    s.dir.Write("lmupd", "");
    // A folder with something in it where lumbra.ver should be: the rename over it fails.
    s.dir.Write("lumbra.ver/x", "");
    s.Carrega({"|cfg|servername|127.0.0.1|", "|cfg|loginuser|u@e.com.br|", "|cfg|passuser|x|"});
    s.svc->ServiceStart();
    EXPECT_FALSE(s.svc->tmrCaptura.Enabled());
    // Only configuration errors set this flag; here the timer alone shows that the start failed.
    EXPECT_FALSE(s.svc->pErrOnStart);
    auto log = s.Log();
    // rfind with position 0 tests for a prefix, as the rest of the message varies.
    EXPECT_EQ(0u, log.back().rfind("Erro ao substituir o arquivo ", 0)) << log.back();
    for (const auto& line : log) EXPECT_NE("Criado arquivo de controle de versao lumbra.ver", line);
}

}  // namespace
}  // namespace lumbra::test
