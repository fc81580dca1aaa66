// The wizard against the private MariaDB: sign-in, the company list, the password check, the port
// test, and a whole visit from the e-mail to the saved LMPub.dat.

#include "common/platform/SecretStore.h"
#include "setup/AssistenteTeste.h"
#include "support/TestServers.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

const std::string kEmail = "contador@escritorio.com.br";
const std::string kSenha = "s3nh@-Ção";
const std::string kServidorNaoResponde =
    "Servidor não responde, tente novamente... Verifique sua conexão a internet ou faça o Teste da porta 3306";

std::string Texto(const QString& q) { return q.toStdString(); }

void Executa(const std::string& sql, const std::vector<std::string>& valores,
             const MariaDbServer& servidor = TestMariaDb()) {
    Connection conexao(AdminSettings("sped0000", servidor));
    Query q(conexao);
    q.SetSQL({sql});
    for (std::size_t i = 0; i < valores.size(); ++i) q.BindText(static_cast<int>(i), valores[i]);
    q.ExecSQL();
}

void CriaUsuario(const std::string& email, const std::string& cpf, const std::string& senha,
                 const std::string& status = "A", const MariaDbServer& servidor = TestMariaDb()) {
    char hash[crypto_pwhash_STRBYTES];
    ASSERT_EQ(0, crypto_pwhash_str(hash, senha.c_str(), senha.size(), crypto_pwhash_OPSLIMIT_MIN,
                                   crypto_pwhash_MEMLIMIT_MIN));
    Executa("insert into login (email,cpfuser,stacesso,senha) values (:var0,:var1,:var2,:var3)", {email, cpf, status, hash},
            servidor);
}

void CriaEmpresa(const std::string& cnpj, const std::string& nome) {
    Executa("insert into cad_empresas (cnpj,razaosocial) values (:var0,:var1)", {cnpj, nome});
}

void DaAcesso(const std::string& cpf, const std::string& cnpj) {
    Executa("insert into cad_acessos (cnpj,idempresa) select :var0,id from cad_empresas where cnpj=:var1", {cpf, cnpj});
}

// The window's connection to the server.
const Connection& Conexao(const Janela& f) { return dynamic_cast<setup::ContaServidorMysql&>(f.form.Conta()).DBSped; }

// A window over the private MariaDB.
struct AssistenteReal : Assistente {
    explicit AssistenteReal(std::optional<std::string> cfg = std::string(kCfgPadrao))
        : Assistente(std::move(cfg), ServidorDoTeste::MariaDb) {}
};

// A MariaDB of the test's own (without TLS), which the test stops while the wizard is connected to
// it; the shared server stays up for the other tests.
class MariaDbPropria {
public:
    MariaDbPropria() {
        if (std::system(("bash '" + Script() + "' start '" + pasta_ + "' '" LUMBRA_BINARY_DIR "/admin/lmadmin' '" LUMBRA_SOURCE_DIR
                         "/server/schema.sql' --sem-tls >/dev/null")
                            .c_str()) != 0)
            throw std::runtime_error("the test's own MariaDB did not start");
        std::ifstream env(pasta_ + "/env");
        std::map<std::string, std::string> v;
        for (std::string linha; std::getline(env, linha);)
            if (const auto eq = linha.find('='); eq != std::string::npos) v[linha.substr(0, eq)] = linha.substr(eq + 1);
        servidor.host = v["LUMBRA_TEST_DB_HOST"];
        servidor.port = static_cast<unsigned>(std::stoul(v["LUMBRA_TEST_DB_PORT"]));
        servidor.socket = v["LUMBRA_TEST_DB_SOCKET"];
        servidor.adminUser = v["LUMBRA_TEST_DB_ADMIN_USER"];
        servidor.adminPassword = v["LUMBRA_TEST_DB_ADMIN_PASSWORD"];
        servidor.svcUser = v["LUMBRA_TEST_DB_SVC_USER"];
        servidor.svcPassword = v["LUMBRA_TEST_DB_SVC_PASSWORD"];
        servidor.dir = pasta_;
    }
    ~MariaDbPropria() { Para(); }
    MariaDbPropria(const MariaDbPropria&) = delete;
    MariaDbPropria& operator=(const MariaDbPropria&) = delete;

    // The server process ends; its connections close with it.
    void Para() { std::system(("bash '" + Script() + "' stop '" + pasta_ + "' >/dev/null").c_str()); }

    MariaDbServer servidor;

private:
    static std::string Script() { return LUMBRA_SOURCE_DIR "/tests/fixtures/mariadb.sh"; }
    TempDir dir_;
    std::string pasta_ = dir_.folder() + "db";
};

// A port on the loopback where no server listens.
unsigned PortaFechada() { return 1; }

// The installation's account beside the wizard: the private server's service account by default.
void EscreveInstalacao(const TempDir& dir, unsigned porta = TestMariaDb().port,
                       const std::string& senha = TestMariaDb().svcPassword) {
    dir.Write("LMInstall.cfg", "db.user=" + TestMariaDb().svcUser + "\r\ndb.password=" + senha + "\r\ndb.port=" +
                                   std::to_string(porta) + "\r\n");
}

class Entrada : public ::testing::Test {
protected:
    AssistenteReal a;
    Janela* f = nullptr;

    void SetUp() override {
        ASSERT_EQ(0, sodium_init() < 0);
        ResetServerData();
        CriaUsuario(kEmail, "12345678901", kSenha);
        CriaEmpresa("22222222000122", "BETA COMERCIO LTDA");
        CriaEmpresa("11111111000111", "ALFA SERVICOS SA");
        CriaEmpresa("33333333000133", "GAMA DE OUTRO USUARIO");
        DaAcesso("12345678901", "22222222000122");
        DaAcesso("12345678901", "11111111000111");
    }
    void Instalacao() { EscreveInstalacao(a.dir); }
    Janela& Abre() {
        f = &a.Abre();
        return *f;
    }
    void Entra(const std::string& email) {
        f->edtLogin->setText(QString::fromStdString(email));
        f->btnEntrar->click();
    }
    std::vector<std::string> Empresas() {
        std::vector<std::string> r;
        for (int i = 0; i < f->cdsEmpresas.Count(); ++i)
            r.push_back(Texto(f->cdsEmpresas.Linha(i).cnpj + " " + f->cdsEmpresas.Linha(i).razaosocial + " " +
                              f->cdsEmpresas.Linha(i).pasta + " " + f->cdsEmpresas.Linha(i).apaga));
        return r;
    }
};

TEST_F(Entrada, SignInLoadsTheCompaniesStopsTheRunningServiceAndGoesOn) {
    Instalacao();
    fs::create_directories(a.dir.path() / "beta");
    a.dir.Write("LMPub.dat", "|publicar|22222222000122|\"" + a.dir.folder() + "beta/*.xml\"|1|\r\n"
                             "|publicar|33333333000133|\"c:\\gama\\*.*\"|0|\r\n");
    a.servicos.DefineEstado(kNomeServicoCaptura, EstadoServico::Rodando);
    Abre();
    EXPECT_TRUE(a.dialogos.pedidos.empty());
    Entra("Contador@Escritorio.com.BR");
    EXPECT_TRUE(a.dialogos.pedidos.empty()) << Texto(a.dialogos.pedidos.at(0).texto);
    EXPECT_EQ("pgnDados", Pagina(*f));
    EXPECT_EQ(kEmail, Texto(f->edtMail->text()));
    EXPECT_EQ("ESCRITORIO_PC01_caixa", Texto(f->edtIdInstal->text()));
    EXPECT_EQ("edtSenha", Foco(*f));
    const std::string beta = QString::fromStdString(a.dir.folder() + "beta/*.xml").toUpper().toStdString();
    // By company name; the company of another user and the one only in LMPub.dat are not there.
    EXPECT_EQ(std::vector<std::string>({"11111111000111 ALFA SERVICOS SA  ", "22222222000122 BETA COMERCIO LTDA " + beta + " 1"}),
              Empresas());
    EXPECT_EQ(EstadoServico::Parado, a.servicos.Estado(kNomeServicoCaptura));
    EXPECT_FALSE(f->pnlFim->isVisibleTo(f->pgnEmail));
    EXPECT_EQ("Parando o serviço para reconfigurar o sistema, aguarde...", Texto(f->lblStatusServico->text()));
    EXPECT_TRUE(Conexao(*f).Connected());
}

TEST_F(Entrada, UnknownAddressKeepsTheServiceRunning) {
    Instalacao();
    a.servicos.DefineEstado(kNomeServicoCaptura, EstadoServico::Rodando);
    Abre();
    for (const std::string& email : {std::string("ninguem@escritorio.com.br"), std::string(300, 'x') + "@a.com"}) {
        SCOPED_TRACE(email.size());
        Entra(email);
        EXPECT_EQ(std::vector<std::string>({"Email informado não foi localizado, verifique !!!"}), a.dialogos.Textos());
        EXPECT_EQ("pgnEmail", Pagina(*f));
        EXPECT_EQ("edtLogin", Foco(*f));
    }
    EXPECT_EQ(EstadoServico::Rodando, a.servicos.Estado(kNomeServicoCaptura));
    EXPECT_EQ(std::vector<std::string>(), std::vector<std::string>(a.servicos.chamadas.begin(), a.servicos.chamadas.end()));
}

TEST_F(Entrada, UnreachableOrRefusingServerStillStopsTheService) {
    struct Caso {
        const char* nome;
        unsigned porta;
        std::string senha;
        bool paraAceito;
        std::string status;
    };
    const std::vector<Caso> casos = {
        {"closed port", PortaFechada(), TestMariaDb().svcPassword, true,
         "Parando o serviço para reconfigurar o sistema, aguarde..."},
        {"account refused", TestMariaDb().port, "senha-errada", false,
         "Não foi possível parar o serviço, ao final pare e inicie para efetivar as alterações..."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        AssistenteReal b;
        EscreveInstalacao(b.dir, c.porta, c.senha);
        b.servicos.DefineEstado(kNomeServicoCaptura, EstadoServico::Rodando);
        if (!c.paraAceito) b.servicos.servicos[kNomeServicoCaptura].aoParar = Recusa();
        Janela& g = b.Abre();
        g.edtLogin->setText(QString::fromStdString(kEmail));
        g.btnEntrar->click();
        EXPECT_EQ(std::vector<std::string>({kServidorNaoResponde}), b.dialogos.Textos());
        EXPECT_EQ("pgnEmail", Pagina(g));
        EXPECT_EQ(c.paraAceito ? EstadoServico::Parado : EstadoServico::Rodando, b.servicos.Estado(kNomeServicoCaptura));
        EXPECT_EQ(c.status, Texto(g.lblStatusServico->text()));
        EXPECT_FALSE(g.pnlFim->isVisible());
        EXPECT_EQ(0, g.cdsEmpresas.Count());

        // The port test says the same in its own words.
        QTest::mouseClick(g.Label5, Qt::LeftButton);
        EXPECT_EQ(std::vector<std::string>({"Não foi possível encontrar o servidor.  Verifique se a porta 3306 está "
                                            "aberta em seu firewall/roteador !"}),
                  b.dialogos.Textos());
    }
    Instalacao();
    Abre();
    QTest::mouseClick(f->Label5, Qt::LeftButton);
    EXPECT_EQ(std::vector<std::string>({"Servidor encontrado.  Porta 3306 habilitada para uso"}), a.dialogos.Textos());
    EXPECT_FALSE(Conexao(*f).Connected());
}

TEST_F(Entrada, ServerThatGoesAwayIsTheServerMessageAtOnceAtTheNextStep) {
    MariaDbPropria banco;
    CriaUsuario(kEmail, "12345678901", kSenha, "A", banco.servidor);
    auto abre = [&](AssistenteReal& b) -> Janela& {
        b.dir.Write("LMInstall.cfg", "db.user=" + banco.servidor.svcUser + "\r\ndb.password=" + banco.servidor.svcPassword +
                                         "\r\ndb.port=" + std::to_string(banco.servidor.port) + "\r\ndb.tls=off\r\n");
        Janela& g = b.Abre();
        g.edtLogin->setText(QString::fromStdString(kEmail));
        return g;
    };
    // One window signed in, on the data page; another whose address was not found, still on the
    // first page. Both keep their connection open.
    AssistenteReal entrou;
    Janela& g = abre(entrou);
    g.btnEntrar->click();
    ASSERT_EQ("pgnDados", Pagina(g));
    AssistenteReal naoAchou;
    Janela& h = abre(naoAchou);
    h.edtLogin->setText("ninguem@escritorio.com.br");
    h.btnEntrar->click();
    ASSERT_EQ(std::vector<std::string>({"Email informado não foi localizado, verifique !!!"}), naoAchou.dialogos.Textos());
    ASSERT_TRUE(Conexao(g).Connected() && Conexao(h).Connected());

    banco.Para();
    // The dialogs of both windows reach the recorder made last.
    DialogosGravados& dialogos = naoAchou.dialogos;
    QElapsedTimer relogio;
    relogio.start();
    g.edtSenha->setText(QString::fromStdString(kSenha));
    g.btnProxDados->click();
    EXPECT_EQ(std::vector<std::string>({kServidorNaoResponde}), dialogos.Textos());
    EXPECT_EQ("pgnDados", Pagina(g));
    h.edtLogin->setText(QString::fromStdString(kEmail));
    h.btnEntrar->click();
    EXPECT_EQ(std::vector<std::string>({kServidorNaoResponde}), dialogos.Textos());
    EXPECT_EQ("pgnEmail", Pagina(h));
    // At once: no wait for a time-out of the dead connection.
    EXPECT_LT(relogio.elapsed(), 5000);
    // And again at the following attempts.
    g.btnProxDados->click();
    EXPECT_EQ(std::vector<std::string>({kServidorNaoResponde}), dialogos.Textos());
    EXPECT_TRUE(entrou.dialogos.pedidos.empty());
}

TEST_F(Entrada, PasswordCheckAndThePageAfterTheDataPage) {
    CriaUsuario("bloqueado@escritorio.com.br", "999", kSenha, "B");
    CriaUsuario("josé.ção@escritório.com.br", "12345678901", "outra senha");
    struct Caso {
        std::optional<std::string> showdll;
        std::string pagina, foco;
    };
    for (const Caso& c : {Caso{std::nullopt, "pgnServidor", "edtServidor"}, Caso{"0", "pgnCaixas", "btnIncluiCaixa"},
                          Caso{"00", "pgnServidor", "edtServidor"}}) {
        SCOPED_TRACE(c.showdll.value_or("absent"));
        AssistenteReal b(std::string(kCfgPadrao) + (c.showdll ? "showdll=" + *c.showdll + "\r\n" : ""));
        EscreveInstalacao(b.dir);
        Janela& g = b.Abre();
        g.edtLogin->setText(QString::fromStdString(kEmail));
        g.btnEntrar->click();
        ASSERT_EQ("pgnDados", Pagina(g));
        g.edtSenha->setText("errada");
        g.edtSendTime->clear();
        g.btnProxDados->click();
        EXPECT_EQ(std::vector<std::string>({"Email ou senha não conferem, verifique !!!"}), b.dialogos.Textos());
        EXPECT_EQ("pgnDados", Pagina(g));
        EXPECT_EQ("edtSenha", Foco(g));
        EXPECT_EQ("", Texto(g.edtSendTime->text()));

        g.edtSenha->setText(QString::fromStdString(kSenha));
        g.btnProxDados->click();
        EXPECT_TRUE(b.dialogos.Textos().empty());
        EXPECT_EQ(c.pagina, Pagina(g));
        EXPECT_EQ(c.foco, Foco(g));
        EXPECT_EQ("60", Texto(g.edtSendTime->text()));
        g.form.findChild<QPushButton*>("btnVoltar5")->click();
        EXPECT_EQ(c.showdll == "0" ? "pgnDados" : "pgnServidor", Pagina(g));
    }
    // An inactive account is refused; an address with accents is sent as typed.
    Instalacao();
    Abre();
    for (const auto& [email, senha, aceito] :
         {std::tuple{std::string("bloqueado@escritorio.com.br"), kSenha, false},
          std::tuple{std::string("josé.ção@escritório.com.br"), std::string("outra senha"), true}}) {
        SCOPED_TRACE(email);
        f->Notebook->setCurrentWidget(f->pgnEmail);
        Entra(email);
        ASSERT_EQ("pgnDados", Pagina(*f));
        EXPECT_EQ(email == "bloqueado@escritorio.com.br" ? 0 : 2, f->cdsEmpresas.Count());
        f->edtSenha->setText(QString::fromStdString(senha));
        f->btnProxDados->click();
        EXPECT_EQ(aceito ? "pgnServidor" : "pgnDados", Pagina(*f));
        a.dialogos.pedidos.clear();
    }
}

TEST_F(Entrada, UserWithoutCompaniesAndReload) {
    CriaUsuario("sem@escritorio.com.br", "555", "x");
    Instalacao();
    Abre();
    Entra("sem@escritorio.com.br");
    EXPECT_EQ("pgnDados", Pagina(*f));
    EXPECT_EQ(0, f->cdsEmpresas.Count());

    // Reload: folders chosen and not saved are lost; those in LMPub.dat come back, in capitals.
    AssistenteReal b;
    EscreveInstalacao(b.dir);
    b.dir.Write("LMPub.dat", "|publicar|11111111000111|\"c:\\alfa\\*.xml\"|0|\r\n");
    Janela& g = b.Abre();
    g.edtLogin->setText(QString::fromStdString(kEmail));
    g.btnEntrar->click();
    g.cdsEmpresas.Edita(1, "c:\\beta\\*.pdf", "1");
    g.dbgEmpresas->selectRow(1);
    b.dialogos.Confirma(true);
    g.imgRefresh->click();
    ASSERT_EQ(2, g.cdsEmpresas.Count());
    EXPECT_EQ("C:\\ALFA\\*.XML", Texto(g.cdsEmpresas.Linha(0).pasta));
    EXPECT_EQ("", Texto(g.cdsEmpresas.Linha(1).pasta));
    EXPECT_EQ("127.0.0.1", Texto(g.edtServidor->text()));
}

TEST_F(Entrada, WholeVisitFromTheAddressToTheStartedService) {
    Instalacao();
    fs::create_directories(a.dir.path() / "notas");
    a.servicos.DefineEstado(kNomeServicoCaptura, EstadoServico::Rodando);
    a.servicos.servicos[kNomeServicoCaptura].aoParar = Recusa();  // the stop at sign-in fails: the final panel says so
    Abre();
    Entra(kEmail);
    f->edtSenha->setText(QString::fromStdString(kSenha));
    f->btnProxDados->click();
    f->btnProxSrv->click();
    f->form.findChild<QPushButton*>("btnProxCaixas")->click();
    f->form.findChild<QPushButton*>("btnProxCert")->click();
    ASSERT_EQ("pgnPastas", Pagina(*f));
    f->dbgEmpresas->selectRow(1);
    a.dialogos.Pasta(QString::fromStdString(a.dir.folder() + "notas"));
    QTest::mouseDClick(f->dbgEmpresas->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(),
                       f->dbgEmpresas->visualRect(f->cdsEmpresas.index(1, 0)).center());
    ASSERT_TRUE(f->pnlOpArq->isVisible());
    ASSERT_EQ(1u, a.dialogos.pedidos.size());
    EXPECT_EQ(setup::TipoDialogo::Pasta, a.dialogos.pedidos[0].tipo);
    a.dialogos.pedidos.clear();
    f->btnConfirmaArq->click();
    // Still running, it would write its own processed list over the one saved here at its stop:
    // SALVAR stops it first, and saves nothing while it cannot.
    f->btnSalvar->click();
    EXPECT_EQ(std::vector<std::string>({"Não foi possível parar o serviço, que precisa estar parado para gravar a "
                                        "lista de arquivos enviados.  Pare o serviço e clique em SALVAR novamente."}),
              a.dialogos.Textos());
    EXPECT_FALSE(fs::exists(a.dir.path() / "LMPub.dat"));
    EXPECT_FALSE(fs::exists(a.dir.path() / "LMPub.log"));
    EXPECT_EQ("pgnPastas", Pagina(*f));
    a.servicos.servicos[kNomeServicoCaptura].aoParar.reset();
    f->btnSalvar->click();
    ASSERT_TRUE(a.dialogos.pedidos.empty()) << Texto(a.dialogos.pedidos[0].texto);
    EXPECT_EQ(EstadoServico::Parado, a.servicos.Estado(kNomeServicoCaptura));
    EXPECT_EQ("...\r\n", a.Arquivo("LMPub.log"));  // started: the service's start takes no file as sent
    EXPECT_TRUE(f->pnlFim->isVisible());

    const std::vector<std::string> linhas = a.Instrucoes();
    ASSERT_EQ(34u + 9u, linhas.size());
    EXPECT_EQ("|cfg|servername|127.0.0.1|", linhas[34]);
    EXPECT_EQ("|cfg|libbd|libmysql41.dll|", linhas[35]);
    EXPECT_EQ("|cfg|driverbd|mysql-4.1|", linhas[36]);
    EXPECT_EQ("|cfg|loginuser|" + kEmail + "|", linhas[37]);
    EXPECT_EQ(kSenha, AbreSenha(linhas[38].substr(14, linhas[38].size() - 15)));
    EXPECT_EQ("|cfg|sendtime|60|", linhas[39]);
    EXPECT_EQ("|cfg|sendfiles|25|", linhas[40]);
    EXPECT_EQ("|cfg|idcomput|ESCRITORIO_PC01_caixa|", linhas[41]);
    EXPECT_EQ("|publicar|22222222000122|\"" + a.dir.folder() + "notas/*.xml\"|0|", linhas[42]);

    a.servicos.DefineEstado(kNomeServicoCaptura, EstadoServico::Parado);
    f->btnStart->click();
    EXPECT_EQ(std::vector<std::string>({"Serviço iniciado com sucesso..."}), a.dialogos.Textos());
    EXPECT_EQ(EstadoServico::Rodando, a.servicos.Estado(kNomeServicoCaptura));
    EXPECT_FALSE(f->form.isVisible());
}

}  // namespace
}  // namespace lumbra::test
