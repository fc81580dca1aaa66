#include "support/ServiceFixture.h"

#include "common/DailyLog.h"
#include "common/TextCodec.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumbra::test {

ServiceFixture::ServiceFixture(bool withProgram) : programa(dir.path() / "lumbra") {
    if (withProgram) {
        std::filesystem::copy_file(std::filesystem::path(LUMBRA_BINARY_DIR) / "service" / "lumbra", programa);
    }
}

std::unique_ptr<TLMSvc> ServiceFixture::Novo(TLMSvc::Tarefas tarefas) {
    return Novo(std::move(tarefas), TestMariaDb().port);
}

std::unique_ptr<TLMSvc> ServiceFixture::Novo(TLMSvc::Tarefas tarefas, unsigned port) {
    TLMSvc::Ambiente ambiente;
    ambiente.programa = programa;
    ambiente.instalacao.dbUser = TestMariaDb().svcUser;
    ambiente.instalacao.dbPassword = TestMariaDb().svcPassword;
    ambiente.instalacao.dbPort = port;
    ambiente.instalacao.dbTls = "verify";
    ambiente.instalacao.dbCaFile = TestMariaDb().caFile;
    // Files written by a test are sent at once; the tests of the wait set it back.
    ambiente.instalacao.pubIdadeMinimaSeg = 0;
    ambiente.espera = [](std::chrono::milliseconds) {};
    return std::make_unique<TLMSvc>(std::move(ambiente), std::move(tarefas));
}

std::unique_ptr<TLMSvc> ServiceFixture::NovoSemServidor(TLMSvc::Tarefas tarefas) {
    TLMSvc::Ambiente ambiente;
    ambiente.programa = programa;
    ambiente.espera = [](std::chrono::milliseconds) {};
    auto svc = std::make_unique<TLMSvc>(std::move(ambiente), std::move(tarefas));
    svc->pCaminhoEXE = dir.folder();
    return svc;
}

std::unique_ptr<TLMSvc> ServiceFixture::Iniciado(const std::vector<std::string>& extra, TLMSvc::Tarefas tarefas) {
    auto lines = Cfg("contador@escritorio.com.br", "x");
    lines.insert(lines.end(), extra.begin(), extra.end());
    EscreveInstrucoes(lines);
    auto svc = Novo(std::move(tarefas));
    svc->pCaminhoEXE = dir.folder();
    svc->CarregaConfigSistema();
    svc->DBMonitor.SetSettings(ServiceSettings("monitor"));
    svc->ambiente().apaga = [this](const std::string& path) {
        if (apagarFalha.count(path)) return false;
        std::error_code ec;
        return std::filesystem::remove(path, ec);
    };
    return svc;
}

void ServiceFixture::EscreveInstrucoes(const std::vector<std::string>& lines) const {
    dir.Write("LMPub.dat", EncodeLines(lines, TextEncoding::Cp1252));
}

std::vector<std::string> ServiceFixture::Cfg(const std::string& email, const std::string& password) {
    return {"|cfg|servername|" + TestMariaDb().host + "|", "|cfg|driverbd|mysql-5|", "|cfg|libbd|libmysql55.dll|",
            "|cfg|loginuser|" + email + "|", "|cfg|passuser|" + password + "|", "|cfg|idcomput|estacao-teste|"};
}

std::vector<std::string> ServiceFixture::Log() const {
    auto file = dir.path() / NomeLogDiario(std::chrono::system_clock::now());
    std::vector<std::string> lines;
    if (!std::filesystem::exists(file)) return lines;
    for (std::string& line : ReadTextLines(file)) {
        // "[hh:mm:ss] " is 11 characters.
        lines.push_back(line.size() >= 11 && line[0] == '[' ? line.substr(11) : line);
    }
    return lines;
}

TLMSvc::Tarefas TarefasCom(const std::map<std::string, std::function<void(const ContextoTarefa&)>>& trocas) {
    TLMSvc::Tarefas tarefas = TarefasPadrao();
    std::size_t trocadas = 0;
    for (TarefaCaptura& t : tarefas) {
        if (auto it = trocas.find(t.nome); it != trocas.end()) {
            t.executa = it->second;
            ++trocadas;
        }
    }
    EXPECT_EQ(trocadas, trocas.size()) << "a name that is no task of the cycle";
    return tarefas;
}

bool ContemEmOrdem(const std::vector<std::string>& log, const std::vector<std::string>& expected) {
    std::size_t next = 0;
    for (const std::string& line : log) {
        if (next < expected.size() && line == expected[next]) ++next;
    }
    return next == expected.size();
}

int Conta(const std::vector<std::string>& log, const std::string& prefix) {
    int n = 0;
    for (const auto& line : log) n += line.rfind(prefix, 0) == 0;
    return n;
}

}  // namespace lumbra::test
