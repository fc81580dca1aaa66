// The wizard on Windows from the e-mail to the final panel, against the private MariaDB over the
// loopback and the real capture service of Windows' service manager: tests/windows/wine.sh
// installs and starts LMSvc in C:\Lumbra, creates the user and his company on the server, and sets
// the variables below before it runs this program. The wizard works in the service's own folder, so
// the service reads what the wizard saved.

#include "common/ServiceControl.h"
#include "common/SrvReadDat.h"
#include "common/TextCodec.h"
#include "common/platform/SecretStore.h"
#include "common/platform/ServiceManager.h"
#include "setup/AssistenteTeste.h"
#include "setup/IdentificacaoComputador.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

std::string Ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

std::string Texto(const QString& q) { return q.toStdString(); }

std::string Le(const fs::path& arquivo) {
    std::ifstream in(arquivo, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// How often `texto` appears in the service's logs of the folder.
int VezesNoLog(const fs::path& pasta, const std::string& texto) {
    int vezes = 0;
    for (const auto& e : fs::directory_iterator(pasta)) {
        const std::string nome = e.path().filename().string();
        if (nome.rfind("LMSrv", 0) != 0 || e.path().extension() != ".log") continue;
        const std::string bytes = Le(e.path());
        for (std::size_t i = bytes.find(texto); i != std::string::npos; i = bytes.find(texto, i + 1)) ++vezes;
    }
    return vezes;
}

TEST(AssistenteWindows, FromTheEmailToTheServiceStartedAndStopped) {
    const std::string pastaServico = Ambiente("LUMBRA_TESTE_PASTA_SERVICO");
    const std::string servidor = Ambiente("LUMBRA_TESTE_SERVIDOR");
    const std::string email = Ambiente("LUMBRA_TESTE_EMAIL");
    const std::string senha = Ambiente("LUMBRA_TESTE_SENHA");
    const std::string cnpj = Ambiente("LUMBRA_TESTE_CNPJ");
    ASSERT_FALSE(pastaServico.empty() || servidor.empty() || email.empty() || senha.empty() || cnpj.empty())
        << "tests/windows/wine.sh sets the LUMBRA_TESTE_* variables";
    const fs::path pasta(pastaServico);
    {
        std::ofstream cfg(pasta / "lumbrasetup.cfg", std::ios::binary);
        cfg << "[GERAL]\r\nServidor=" << servidor
            << "\r\nDriverBD=mysql-5\r\nLibBD=libmysql55.dll\r\nnmSistema=Quorvane\r\nshowdll=1\r\n";
    }
    // The company's folder, with a name that only Windows-1252 holds in LMPub.dat.
    TempDir notas;
    const fs::path pastaNotas = notas.path() / "Notas Fiscais de Serviço";
    fs::create_directories(pastaNotas);

    std::unique_ptr<ServiceManager> servicos = CriaServiceManagerDoSistema();
    ServiceControl controle(*servicos);
    ASSERT_EQ(lumbra::EstadoServico::Rodando, controle.ServiceGetStatus("", "LMSvc")) << "wine.sh starts LMSvc first";

    DialogosGravados dialogos;
    setup::TfrmPrincipal janela(*servicos, (pasta / "").string(), setup::IdentificaComputador());
    Janela f(janela);
    janela.show();
    QCoreApplication::processEvents();

    // Sign-in: the address is typed in capitals and kept in lower case; the running service is
    // stopped before anything is reconfigured.
    f.edtLogin->clear();
    QTest::keyClicks(f.edtLogin, QString::fromStdString(email).toUpper());
    EXPECT_EQ(email, Texto(f.edtLogin->text()));
    QTest::mouseClick(f.btnEntrar, Qt::LeftButton);
    ASSERT_EQ("pgnDados", Pagina(f)) << (dialogos.pedidos.empty() ? "" : Texto(dialogos.pedidos[0].texto));
    EXPECT_EQ(lumbra::EstadoServico::Parado, controle.ServiceGetStatus("", "LMSvc")) << "the sign-in stops the running service";

    // The password checked on the server, the server page, the companies.
    f.edtSenha->clear();
    QTest::keyClicks(f.edtSenha, QString::fromStdString(senha));
    QTest::mouseClick(f.btnProxDados, Qt::LeftButton);
    ASSERT_EQ("pgnServidor", Pagina(f)) << (dialogos.pedidos.empty() ? "" : Texto(dialogos.pedidos[0].texto));
    QTest::mouseClick(f.btnProxSrv, Qt::LeftButton);
    ASSERT_EQ("pgnCaixas", Pagina(f)) << "no mailboxes to set up here";
    QTest::mouseClick(f.Notebook->currentWidget()->findChild<QPushButton*>("btnProxCaixas"), Qt::LeftButton);
    ASSERT_EQ("pgnCertificados", Pagina(f)) << "no certificate to import here";
    QTest::mouseClick(f.Notebook->currentWidget()->findChild<QPushButton*>("btnProxCert"), Qt::LeftButton);
    ASSERT_EQ("pgnPastas", Pagina(f));
    ASSERT_EQ(1, f.dbgEmpresas->model()->rowCount());
    EXPECT_EQ(cnpj, Texto(f.dbgEmpresas->model()->index(0, 0).data().toString()));

    // The folder, XML files kept after sending.
    f.dbgEmpresas->selectRow(0);
    // As Qt gives the browser's answer: with forward slashes.
    dialogos.Pasta(QDir::fromNativeSeparators(QString::fromStdString(pastaNotas.string())));
    f.imgLocFile->click();
    QTest::mouseClick(f.btnConfirmaArq, Qt::LeftButton);
    ASSERT_TRUE(dialogos.pedidos.size() == 1) << "only the folder browser was asked";
    dialogos.pedidos.clear();
    QTest::mouseClick(f.btnSalvar, Qt::LeftButton);
    ASSERT_TRUE(dialogos.pedidos.empty()) << Texto(dialogos.pedidos[0].texto);
    EXPECT_EQ("pgnEmail", Pagina(f));

    // LMPub.dat: Windows-1252, CR LF after every line, the password in the Windows form.
    const std::string dat = Le(pasta / kArquivoInstrucoes);
    ASSERT_FALSE(dat.empty());
    EXPECT_EQ("\r\n", dat.substr(dat.size() - 2));
    for (std::size_t i = dat.find('\n'); i != std::string::npos; i = dat.find('\n', i + 1)) {
        ASSERT_TRUE(i > 0 && dat[i - 1] == '\r') << "a line ends without CR at byte " << i;
    }
    const std::string publicar = Utf8ToCp1252("|publicar|" + cnpj + "|\"" + pastaNotas.string() + "\\*.xml\"|0|\r\n");
    EXPECT_NE(std::string::npos, dat.find(publicar)) << Cp1252ToUtf8(dat);
    EXPECT_EQ(std::string::npos, dat.find("Servi\xC3\xA7o")) << "UTF-8 in LMPub.dat";
    const std::string chave = "|cfg|passuser|";
    const std::size_t p = dat.rfind(chave);  // the header's example comes first
    ASSERT_NE(std::string::npos, p);
    const std::string guardada = dat.substr(p + chave.size(), dat.find('|', p + chave.size()) - p - chave.size());
    EXPECT_EQ(0u, guardada.rfind("LMPW:", 0)) << "DPAPI form expected";
    EXPECT_EQ(senha, AbreSenha(guardada));
    EXPECT_TRUE(fs::exists(pasta / "LMPub.log"))
        << "\"Enviar apenas os novos arquivos\" keeps the list and takes the folder added as it stands";

    // The final panel starts the real service, which signs in with what the wizard saved.
    const std::string entrou = "Sistema enviando arquivos para " + servidor;
    const int antes = VezesNoLog(pasta, entrou);
    ASSERT_TRUE(f.btnStart->isEnabled());
    QTest::mouseClick(f.btnStart, Qt::LeftButton);
    EXPECT_EQ(lumbra::EstadoServico::Rodando, controle.ServiceGetStatus("", "LMSvc"));
    ASSERT_EQ(1u, dialogos.pedidos.size());
    EXPECT_EQ("Serviço iniciado com sucesso...", Texto(dialogos.pedidos[0].texto));
    EXPECT_FALSE(janela.isVisible()) << "a started service ends the wizard";
    for (int i = 0; i < 300 && VezesNoLog(pasta, entrou) == antes; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(antes + 1, VezesNoLog(pasta, entrou)) << "the service did not sign in with the saved settings";

    // The window is closed but still exists: its stop button, pressed as a click would.
    f.btnStop->click();
    EXPECT_EQ(lumbra::EstadoServico::Parado, controle.ServiceGetStatus("", "LMSvc"));
    EXPECT_EQ("Serviço parado com sucesso...", Texto(f.lblStatusServico->text()));
}

}  // namespace
}  // namespace lumbra::test
