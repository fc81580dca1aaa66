// The wizard's window without a server: start-up, controls, page moves, keys, the folder panel,
// the service buttons, the Portuguese dialogs, and LMPub.dat read and written on real files.

#include "common/LMPubTemplates.h"
#include "common/TextCodec.h"
#include "common/platform/FileListing.h"
#include "service/FileSearch.h"
#include "common/platform/SecretStore.h"
#include "common/platform/Separadores.h"
#include "setup/AssistenteTeste.h"
#include "setup/LanguageControl.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QScreen>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

namespace lumbra::test {
namespace {

// A path as the wizard keeps it on this platform: the browser answers with forward slashes, and
// on Windows the wizard writes the system's own separator.
std::string Nativo(const std::string& caminho) {
    return QDir::toNativeSeparators(QString::fromStdString(caminho)).toStdString();
}

namespace fs = std::filesystem;

std::string Texto(const QString& q) { return q.toStdString(); }


// An LMPub.dat written by hand: the lines in Windows-1252, CR LF.
void EscreveDat(const Assistente& a, const std::vector<std::string>& lines) {
    a.dir.Write("LMPub.dat", EncodeLines(lines, TextEncoding::Cp1252));
}

// ---------------------------------------------------------------- start-up

TEST(Inicio, SetupConfigurationCases) {
    const std::string falta = "Falta o arquivo lumbrasetup.cfg.  Sem este arquivo o sistema não pode ser iniciado";
    const std::string faltam = "Faltam dados de configuração em lumbrasetup.cfg.  Sistema não poderá ser usado";
    struct Caso {
        const char* nome;
        std::optional<std::string> cfg;
        std::string mensagem;  // "" = none
        std::string titulo;
        std::string servidor;
    };
    const std::string completo = "Servidor=db.escritorio\r\nDriverBD=mysql-5\r\nLibBD=libmysql55.dll\r\n";
    const std::vector<Caso> casos = {
        {"missing", std::nullopt, falta, "...", ""},
        {"empty", std::string(), faltam, "Configurar o  para seu computador", ""},
        {"without GERAL", "[OUTRA]\r\n" + completo + "nmSistema=X\r\n", faltam, "Configurar o  para seu computador", ""},
        {"keys in other cases", "[geral]\r\nSERVIDOR=db.escritorio\r\ndriverbd=mysql-5\r\nLIBbd=libmysql55.dll\r\n"
                                "NMSISTEMA=  Quorvane  \r\n",
         "", "Configurar o Quorvane para seu computador", "db.escritorio"},
        {"UTF-8 with BOM", "\xEF\xBB\xBF[GERAL]\r\n" + completo + "nmSistema=Contábil\r\n", "",
         "Configurar o Contábil para seu computador", "db.escritorio"},
        {"Windows-1252", "[GERAL]\n" + completo + "nmSistema=Cont\xE1" "bil\n", "",
         "Configurar o Contábil para seu computador", "db.escritorio"},
        {"LibBD empty", "[GERAL]\r\nServidor=db\r\nDriverBD=mysql-5\r\nLibBD=\r\nnmSistema= Quorvane \r\n", faltam,
         "Configurar o Quorvane para seu computador", ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Assistente a(c.cfg);
        // An LMPub.dat that must not be read when the setup configuration is unusable.
        EscreveDat(a, {"|cfg|loginuser|quem@escritorio.com.br|"});
        Janela& f = a.Abre();
        const bool utilizavel = c.mensagem.empty();
        EXPECT_EQ(utilizavel ? std::vector<std::string>{} : std::vector<std::string>{c.mensagem}, a.dialogos.Textos());
        EXPECT_EQ(utilizavel, f.edtLogin->isEnabled());
        EXPECT_EQ(utilizavel, f.btnEntrar->isEnabled());
        EXPECT_EQ(c.titulo, Texto(f.Label1->text()));
        EXPECT_EQ(c.servidor, Texto(f.edtServidor->text()));
        EXPECT_EQ(utilizavel ? "quem@escritorio.com.br" : "", Texto(f.edtLogin->text()));
        EXPECT_EQ("pgnEmail", Pagina(f));
        EXPECT_TRUE(f.Label5->isEnabled());
    }
}

TEST(Inicio, ControlsOfThePagesWithTheirKindsTextsAndTabOrder) {
    Assistente a;
    Janela& f = a.Abre();
    EXPECT_EQ(QSize(718, 535), f.form.size());
    EXPECT_TRUE(f.form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(QSize(716, 497), f.Notebook->size());
    EXPECT_EQ(6, f.Notebook->count());

    struct Controle {
        const char* nome;
        const char* classe;
        std::string texto;
    };
    const std::vector<Controle> controles = {
        {"Label3", "QLabel", "Informe seu e-mail"},
        {"btnEntrar", "QPushButton", "ENTRAR"},
        {"Label5", "QLabel", "Fazer o Teste"},
        {"btnStart", "QPushButton", "INICIAR SERVIÇO"},
        {"btnStop", "QPushButton", "PARAR SERVIÇO"},
        {"lblStatusServico", "QLabel", "..."},
        {"Label6", "QLabel", "Email"},
        {"Label7", "QLabel", "Senha"},
        {"edtSendTime", "QLineEdit", "60"},
        {"Label19", "QLabel", "segundos"},
        {"edtSendFiles", "QLineEdit", "25"},
        {"Label20", "QLabel", "arquivos por vez"},
        {"Label10", "QLabel", "ID Instalação"},
        {"btnProxDados", "QPushButton", "PROXIMO"},
        {"chbEnviaNovos", "QCheckBox", "Enviar apenas os novos arquivos"},
        {"Label11", "QLabel", "Endereço IP ou Nome do Servidor"},
        {"btnProxSrv", "QPushButton", "PROXIMO"},
        {"btnVoltar3", "QPushButton", "VOLTAR"},
        {"Label13", "QLabel", "Versão BD:"},
        {"rdbmysql4", "QRadioButton", "mySql 4"},
        {"rdbmysql5", "QRadioButton", "mySql 5"},
        {"Label12", "QLabel", "* Se você não souber a Versão do BD, mantenha mySql 4"},
        {"btnSalvar", "QPushButton", "SALVAR"},
        {"btnVoltar4", "QPushButton", "VOLTAR"},
        {"Label16", "QLabel", "Localização dos arquivos"},
        {"btnConfirmaArq", "QPushButton", "CONFIRMAR"},
        {"btnCancelaArq", "QPushButton", "CANCELAR"},
        {"rdbTpArqTodos", "QRadioButton", "Todos da pasta"},
        {"rdbTpArqXml", "QRadioButton", "Apenas XML"},
        {"rdbTpArqTxt", "QRadioButton", "Apenas TXT"},
        {"rdbTpArqPdf", "QRadioButton", "Apenas PDF"},
        {"rdbTpArqOutros", "QRadioButton", "Outros"},
        {"rdbOpArqApagar", "QRadioButton", "Apagar o arquivo da pasta"},
        {"rdbOpArqManter", "QRadioButton", "Manter na pasta"},
    };
    for (const Controle& c : controles) {
        SCOPED_TRACE(c.nome);
        QWidget* w = f.form.findChild<QWidget*>(c.nome);
        ASSERT_NE(nullptr, w);
        EXPECT_TRUE(w->inherits(c.classe));
        QString texto;
        if (auto* l = qobject_cast<QLabel*>(w)) texto = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) texto = b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w)) texto = e->text();
        EXPECT_EQ(c.texto, Texto(texto));
    }
    for (const char* nome : {"pgnEmail", "pgnDados", "pgnServidor", "pgnPastas", "imgLogo1", "imgLogo2", "imgLogo3",
                             "imgLogo4", "Label1", "Label2", "Label4", "Label14", "Label15", "Label17", "Label18",
                             "pnlFim", "pnlDadosDll", "pnlOpArq", "Panel1", "Panel2", "edtLogin", "edtMail",
                             "edtSenha", "edtIdInstal", "edtServidor", "edtLocArq", "edtTpExt", "dbgEmpresas",
                             "imgRefresh", "imgLocFile", "imgDel", "imgClose"}) {
        EXPECT_NE(nullptr, f.form.findChild<QWidget*>(nome)) << nome;
    }
    EXPECT_EQ("Atualizar relação de empresas...", Texto(f.imgRefresh->toolTip()));
    EXPECT_EQ("Localizar pasta...", Texto(f.imgLocFile->toolTip()));
    EXPECT_EQ("Apagar empresa...", Texto(f.imgDel->toolTip()));
    EXPECT_FALSE(f.pnlFim->isVisibleTo(&f.form));
    EXPECT_FALSE(f.pnlOpArq->isVisibleTo(&f.form));
    EXPECT_FALSE(f.btnStop->isEnabled());
    EXPECT_FALSE(f.edtMail->isEnabled());
    EXPECT_FALSE(f.edtTpExt->isEnabled());
    EXPECT_TRUE(f.chbEnviaNovos->isChecked());
    EXPECT_TRUE(f.rdbOpArqManter->isChecked());
    for (QRadioButton* r : {f.rdbTpArqTodos, f.rdbTpArqXml, f.rdbTpArqTxt, f.rdbTpArqPdf, f.rdbTpArqOutros})
        EXPECT_FALSE(r->isChecked()) << Texto(r->objectName());
    for (QPushButton* b : f.form.findChildren<QPushButton*>()) EXPECT_FALSE(b->isDefault() || b->autoDefault());

    // Fonts and the password's echo.
    EXPECT_EQ("Verdana", Texto(f.Label1->font().family()));
    EXPECT_EQ(18, f.Label1->font().pointSize());
    EXPECT_TRUE(f.Label1->font().underline());
    EXPECT_EQ("Arial", Texto(f.Label2->font().family()));
    EXPECT_EQ(12, f.Label2->font().pointSize());
    const bool temTahoma = QFontInfo(QFont("Tahoma")).family() == "Tahoma";
    EXPECT_EQ(temTahoma ? "Tahoma" : "DejaVu Sans", Texto(f.form.font().family()));
    EXPECT_EQ(8, f.form.font().pointSize());
    EXPECT_EQ(QLineEdit::Password, f.edtSenha->echoMode());
    f.edtSenha->ensurePolished();
    EXPECT_EQ('#', f.edtSenha->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, f.edtSenha));
    f.edtSenha->setText("s3nh@");
    EXPECT_EQ("#####", Texto(f.edtSenha->displayText()));

    // The grid's columns.
    auto* h = f.dbgEmpresas->horizontalHeader();
    EXPECT_EQ(std::vector<int>({92, 155, 324}), std::vector<int>({h->sectionSize(0), h->sectionSize(1), h->sectionSize(2)}));
    std::vector<std::string> titulos;
    for (int c = 0; c < 4; ++c) titulos.push_back(Texto(f.cdsEmpresas.headerData(c, Qt::Horizontal).toString()));
    EXPECT_EQ(std::vector<std::string>({"CNPJ", "RAZÃO SOCIAL", "PASTA DE LEITURA", "APG *"}), titulos);
    EXPECT_EQ(17, f.dbgEmpresas->verticalHeader()->defaultSectionSize());

    // The tab order of each page, as Tab walks it.
    auto ordem = [&](QWidget* pagina, QWidget* primeiro, std::size_t n) {
        f.Notebook->setCurrentWidget(pagina);
        std::vector<std::string> nomes;
        QWidget* w = primeiro;
        while (nomes.size() < n) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) nomes.push_back(Texto(w->objectName()));
            w = w->nextInFocusChain();
        }
        return nomes;
    };
    EXPECT_EQ(std::vector<std::string>({"edtLogin", "btnEntrar"}), ordem(f.pgnEmail, f.edtLogin, 2));
    EXPECT_EQ(std::vector<std::string>({"edtSenha", "edtSendTime", "edtSendFiles", "edtIdInstal", "btnProxDados",
                                        "chbEnviaNovos"}),
              ordem(f.pgnDados, f.edtSenha, 6));
    EXPECT_EQ(std::vector<std::string>({"edtServidor", "btnProxSrv", "btnVoltar3", "rdbmysql4", "rdbmysql5"}),
              ordem(f.pgnServidor, f.edtServidor, 5));
    EXPECT_EQ(std::vector<std::string>({"btnSalvar", "dbgEmpresas", "btnVoltar4"}), ordem(f.pgnPastas, f.btnSalvar, 3));
    // No company yet: importing waits for one.
    auto* certificados = f.form.findChild<QWidget*>("pgnCertificados");
    EXPECT_EQ(std::vector<std::string>({"dbgCertificados", "btnProxCert", "btnVoltarCert"}),
              ordem(certificados, certificados->findChild<QWidget*>("dbgCertificados"), 3));
}

TEST(Inicio, LogoBesideTheProgramOnlyWhenItIsAPicture) {
    {
        Assistente a;
        QPixmap figura(40, 20);
        figura.fill(Qt::red);
        ASSERT_TRUE(figura.save(QString::fromStdString((a.dir.path() / "logo.png").string()), "PNG"));
        Janela& f = a.Abre();
        for (QLabel* l : {f.imgLogo1, f.imgLogo2, f.imgLogo3, f.imgLogo4}) {
            ASSERT_FALSE(l->pixmap().isNull()) << Texto(l->objectName());
            EXPECT_EQ(QSize(40, 20), l->pixmap().size());
        }
        EXPECT_TRUE(a.dialogos.Textos().empty());
    }
    {
        Assistente a;
        a.dir.Write("logo.png", "isto não é uma figura");
        Janela& f = a.Abre();
        EXPECT_TRUE(f.imgLogo1->pixmap().isNull());
        EXPECT_TRUE(a.dialogos.Textos().empty());
        EXPECT_TRUE(f.edtLogin->isEnabled());
    }
}

TEST(Inicio, CfgLineWithoutItsValueStopsTheStartWithTheIndexError) {
    Assistente a;
    QPixmap figura(8, 8);
    figura.fill(Qt::blue);
    ASSERT_TRUE(figura.save(QString::fromStdString((a.dir.path() / "logo.png").string()), "PNG"));
    EscreveDat(a, {"|cfg|sendtime|90|", "|cfg|servername", "|cfg|sendfiles|7|"});
    Janela& f = a.Abre();
    ASSERT_EQ(1u, a.dialogos.pedidos.size());
    EXPECT_EQ(setup::TipoDialogo::Erro, a.dialogos.pedidos[0].tipo);
    EXPECT_EQ("Erro", Texto(a.dialogos.pedidos[0].titulo));
    EXPECT_EQ("Índice da lista fora dos limites (3)", Texto(a.dialogos.pedidos[0].texto));
    EXPECT_EQ("90", Texto(f.edtSendTime->text()));   // lines before it were read
    EXPECT_EQ("25", Texto(f.edtSendFiles->text()));  // lines after it were not
    EXPECT_TRUE(f.imgLogo1->pixmap().isNull());      // the start ended there
    EXPECT_TRUE(a.conta->configuracoes.empty());  // the server's address was never set
}

// ---------------------------------------------------------------- pages, keys

TEST(Paginas, MovesWithoutTheServerAndTheirChecks) {
    struct Caso {
        std::optional<std::string> showdll;
        bool servidor;
    };
    for (const Caso& c : {Caso{std::nullopt, true}, Caso{"", true}, Caso{"0", false}, Caso{"00", true}, Caso{"1", true}}) {
        SCOPED_TRACE(c.showdll ? "showdll=" + *c.showdll : "showdll absent");
        Assistente a(std::string(kCfgPadrao) + (c.showdll ? "showdll=" + *c.showdll + "\r\n" : ""));
        a.conta->usuarios["contador@escritorio.com.br"] = "s3nh@";
        Janela& f = a.Abre();
        // Forward from the data page once the scripted server accepts the password.
        f.Notebook->setCurrentWidget(f.pgnDados);
        f.edtMail->setText("contador@escritorio.com.br");
        f.edtSenha->setText("s3nh@");
        f.btnProxDados->click();
        EXPECT_TRUE(a.dialogos.Textos().empty());
        EXPECT_EQ(c.servidor ? "pgnServidor" : "pgnCaixas", Pagina(f));
        EXPECT_EQ(c.servidor ? "edtServidor" : "btnIncluiCaixa", Foco(f));
        EXPECT_EQ("ESCRITORIO_PC01_caixa", Texto(f.edtIdInstal->text()));

        // Back from the last page: the certificates, the mailboxes, then the server page or the data
        // page.
        f.Notebook->setCurrentWidget(f.pgnPastas);
        f.btnVoltar4->click();
        EXPECT_EQ("pgnCertificados", Pagina(f));
        f.form.findChild<QPushButton*>("btnVoltarCert")->click();
        EXPECT_EQ("pgnCaixas", Pagina(f));
        f.form.findChild<QPushButton*>("btnVoltar5")->click();
        EXPECT_EQ(c.servidor ? "pgnServidor" : "pgnDados", Pagina(f));
        if (c.servidor) {
            EXPECT_EQ("edtServidor", Foco(f));
        }
    }

    Assistente a;
    Janela& f = a.Abre();
    f.Notebook->setCurrentWidget(f.pgnDados);
    f.btnProxDados->click();  // no password typed
    EXPECT_EQ(std::vector<std::string>({"Informe a senha"}), a.dialogos.Textos());
    EXPECT_EQ("pgnDados", Pagina(f));
    EXPECT_EQ("edtSenha", Foco(f));

    f.Notebook->setCurrentWidget(f.pgnServidor);
    f.edtServidor->clear();
    f.btnProxSrv->click();
    EXPECT_EQ(std::vector<std::string>({"Informe o servidor"}), a.dialogos.Textos());
    EXPECT_EQ("pgnServidor", Pagina(f));
    EXPECT_EQ("edtServidor", Foco(f));

    // A blank is content; the empty fields get their defaults on the way.
    f.edtServidor->setText(" ");
    f.edtSendTime->clear();
    f.edtSendFiles->setText("0");
    f.btnProxSrv->click();
    EXPECT_TRUE(a.dialogos.Textos().empty());
    EXPECT_EQ("pgnCaixas", Pagina(f));
    EXPECT_EQ("btnIncluiCaixa", Foco(f));
    f.form.findChild<QPushButton*>("btnProxCaixas")->click();
    EXPECT_EQ("pgnCertificados", Pagina(f));
    EXPECT_EQ("btnProxCert", Foco(f));  // no company: nothing to import for
    f.form.findChild<QPushButton*>("btnProxCert")->click();
    EXPECT_EQ("pgnPastas", Pagina(f));
    EXPECT_EQ("dbgEmpresas", Foco(f));
    EXPECT_EQ("60", Texto(f.edtSendTime->text()));
    EXPECT_EQ("0", Texto(f.edtSendFiles->text()));
    EXPECT_EQ("ESCRITORIO_PC01_caixa", Texto(f.edtIdInstal->text()));

    f.Notebook->setCurrentWidget(f.pgnServidor);
    f.btnVoltar3->click();
    EXPECT_EQ("pgnDados", Pagina(f));

    f.imgClose->click();
    EXPECT_FALSE(f.form.isVisible());
    EXPECT_TRUE(a.servicos.chamadas.empty());
    EXPECT_FALSE(fs::exists(a.dir.path() / "LMPub.dat"));
}

TEST(Teclas, DigitsOnlyLowerCaseAndEnterEscMoveTheFocus) {
    Assistente a;
    Janela& f = a.Abre();
    f.Notebook->setCurrentWidget(f.pgnDados);
    for (QLineEdit* campo : {f.edtSendFiles, f.edtSendTime}) {
        campo->clear();
        campo->setFocus();
        QTest::keyClicks(campo, "1a2");
        EXPECT_EQ("12", Texto(campo->text()));
        QTest::keyClick(campo, Qt::Key_Backspace);
        QTest::keyClicks(campo, " -.x9");
        EXPECT_EQ("19", Texto(campo->text()));
    }
    QTest::keyClicks(f.edtIdInstal, "Caixa 1");
    EXPECT_EQ("Caixa 1", Texto(f.edtIdInstal->text()));

    f.edtSendTime->setFocus();
    QTest::keyClick(f.edtSendTime, Qt::Key_Return);
    EXPECT_EQ("edtSendFiles", Foco(f));
    QTest::keyClick(f.edtSendFiles, Qt::Key_Down);
    EXPECT_EQ("edtIdInstal", Foco(f));
    QTest::keyClick(f.edtIdInstal, Qt::Key_Escape);
    EXPECT_EQ("edtSendFiles", Foco(f));
    QTest::keyClick(f.edtSendFiles, Qt::Key_Up);
    EXPECT_EQ("edtSendTime", Foco(f));

    f.Notebook->setCurrentWidget(f.pgnEmail);
    f.edtLogin->setFocus();
    QTest::keyClicks(f.edtLogin, "Contador@Escrit");
    QTest::sendKeyEvent(QTest::Click, f.edtLogin, Qt::Key_unknown, QString::fromUtf8("Ó"), Qt::NoModifier);
    QTest::keyClicks(f.edtLogin, "rio.COM.br");
    EXPECT_EQ("contador@escritório.com.br", Texto(f.edtLogin->text()));
    QTest::keyClick(f.edtLogin, Qt::Key_Enter);
    EXPECT_EQ("btnEntrar", Foco(f));
    EXPECT_EQ("pgnEmail", Pagina(f));  // not pressed
    EXPECT_TRUE(a.dialogos.pedidos.empty());
}

TEST(Teclas, EnterPressesTheFocusedButtonWhoseFocusIsPlainToSee) {
    Assistente a;
    Janela& f = a.Abre();
    f.Notebook->setCurrentWidget(f.pgnServidor);
    f.edtServidor->clear();
    // The focused button is drawn with a ring that stands out from its blue: many pixels of its
    // border change colour strongly when the focus arrives.
    f.btnVoltar3->setFocus();
    const QImage sem = f.btnProxSrv->grab().toImage();
    f.btnProxSrv->setFocus();
    const QImage com = f.btnProxSrv->grab().toImage();
    ASSERT_EQ(sem.size(), com.size());
    int fortes = 0;
    for (int y = 0; y < com.height(); ++y)
        for (int x = 0; x < com.width(); ++x) {
            const QColor a1 = sem.pixelColor(x, y), b1 = com.pixelColor(x, y);
            if (std::abs(a1.red() - b1.red()) + std::abs(a1.green() - b1.green()) + std::abs(a1.blue() - b1.blue()) > 200) ++fortes;
        }
    EXPECT_GT(fortes, 2 * (com.width() + com.height()));

    // Enter, the keypad's Enter and Space press it.
    QTest::keyClick(f.btnProxSrv, Qt::Key_Return);
    QTest::keyClick(f.btnProxSrv, Qt::Key_Enter, Qt::KeypadModifier);
    f.btnProxSrv->setFocus();
    QTest::keyClick(f.btnProxSrv, Qt::Key_Space);
    EXPECT_EQ(std::vector<std::string>(3, "Informe o servidor"), a.dialogos.Textos());
    // With Ctrl it is no press.
    f.btnProxSrv->setFocus();
    QTest::keyClick(f.btnProxSrv, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(a.dialogos.Textos().empty());
}

// ---------------------------------------------------------------- folder panel

class PainelPastas : public ::testing::Test {
protected:
    Assistente a;
    Janela* f = nullptr;
    void SetUp() override {
        f = &a.Abre();
        f->Notebook->setCurrentWidget(f->pgnPastas);
    }
    void DuasEmpresas() {
        f->cdsEmpresas.Acrescenta("11111111000111", "ALFA LTDA");
        f->cdsEmpresas.Acrescenta("22222222000122", "BETA SA");
        f->dbgEmpresas->selectRow(1);
    }
    // Chooses `pasta` in the browser.
    void Escolhe(const std::string& pasta) {
        a.dialogos.Pasta(QString::fromStdString(pasta));
        f->imgLocFile->click();
    }
};

TEST_F(PainelPastas, EnterOnARowOfTheGridOpensTheBrowserForThatCompany) {
    DuasEmpresas();
    const std::string pasta = a.dir.folder() + "notas";
    fs::create_directories(pasta);
    f->dbgEmpresas->setFocus();
    a.dialogos.Pasta(QString::fromStdString(pasta));
    QTest::keyClick(f->dbgEmpresas, Qt::Key_Return);
    ASSERT_EQ(1u, a.dialogos.pedidos.size());
    EXPECT_EQ(setup::TipoDialogo::Pasta, a.dialogos.pedidos[0].tipo);
    ASSERT_TRUE(f->pnlOpArq->isVisible());
    f->btnConfirmaArq->click();
    EXPECT_EQ("", Texto(f->cdsEmpresas.Linha(0).pasta));
    EXPECT_EQ(Nativo(pasta + "/*.xml"), Texto(f->cdsEmpresas.Linha(1).pasta));
    EXPECT_EQ("dbgEmpresas", Foco(*f));
}

TEST_F(PainelPastas, EmptyGridShowsTheMessageAndNoBrowser) {
    f->imgLocFile->click();
    QTest::mouseDClick(f->dbgEmpresas->viewport(), Qt::LeftButton);
    EXPECT_EQ(std::vector<std::string>(2, "Nenhuma empresa selecionada para configurar a pasta"), a.dialogos.Textos());
    EXPECT_FALSE(f->pnlOpArq->isVisible());
    EXPECT_EQ("dbgEmpresas", Foco(*f));
}

TEST_F(PainelPastas, ChosenFolderTypeAndActionGoToTheSelectedRow) {
    DuasEmpresas();
    const std::string pasta = a.dir.folder() + "notas";
    fs::create_directories(pasta);
    Escolhe(pasta);
    ASSERT_EQ(1u, a.dialogos.pedidos.size());
    EXPECT_EQ(setup::TipoDialogo::Pasta, a.dialogos.pedidos[0].tipo);
    EXPECT_EQ("Selecione a pasta", Texto(a.dialogos.pedidos[0].titulo));
    EXPECT_EQ("", Texto(a.dialogos.pedidos[0].texto));
    a.dialogos.pedidos.clear();
    EXPECT_TRUE(f->pnlOpArq->isVisible());
    EXPECT_EQ(Nativo(pasta), Texto(f->edtLocArq->text()));
    EXPECT_TRUE(f->rdbTpArqXml->isChecked());
    EXPECT_TRUE(f->rdbOpArqManter->isChecked());
    EXPECT_FALSE(f->edtTpExt->isEnabled());
    EXPECT_EQ(Nativo(pasta), f->pPathEnvio);

    struct Caso {
        QRadioButton* tipo;
        std::string ext;
        bool apagar;
        std::string pasta, apaga;
    };
    const std::vector<Caso> casos = {
        {f->rdbTpArqXml, "", false, pasta + "/*.xml", "0"},
        {f->rdbTpArqTxt, "", true, pasta + "/*.txt", "1"},
        {f->rdbTpArqPdf, "", false, pasta + "/*.pdf", "0"},
        {f->rdbTpArqTodos, "", false, pasta + "/*.*", "0"},
        {f->rdbTpArqOutros, "", false, pasta + "/", "0"},
        {f->rdbTpArqOutros, "*.csv", true, pasta + "/*.csv", "1"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(Texto(c.tipo->objectName()) + " " + c.ext);
        Escolhe(pasta);
        a.dialogos.pedidos.clear();
        QTest::mouseClick(c.tipo, Qt::LeftButton);
        EXPECT_EQ(c.tipo == f->rdbTpArqOutros, f->edtTpExt->isEnabled());
        f->edtTpExt->setText(QString::fromStdString(c.ext));
        f->edtLocArq->setText("/algum/outro/lugar");  // has no effect
        if (c.apagar) {
            QTest::mouseClick(f->rdbOpArqApagar, Qt::LeftButton);
            QTest::mouseClick(f->Panel2, Qt::LeftButton, Qt::KeyboardModifiers(), QPoint(600, 30));
            EXPECT_EQ(2u, a.dialogos.Textos().size());  // the warning at each click
        }
        f->btnConfirmaArq->click();
        EXPECT_FALSE(f->pnlOpArq->isVisible());
        EXPECT_EQ(Nativo(c.pasta), Texto(f->cdsEmpresas.Linha(1).pasta));
        EXPECT_EQ(c.apaga, Texto(f->cdsEmpresas.Linha(1).apaga));
        EXPECT_EQ("", Texto(f->cdsEmpresas.Linha(0).pasta));
    }
    // The warning says what deleting means.
    Escolhe(pasta);
    a.dialogos.pedidos.clear();
    QTest::mouseClick(f->rdbOpArqApagar, Qt::LeftButton);
    EXPECT_EQ(std::vector<std::string>({"ATENÇÃO:  Ao selecionar esta opção fique ciente de que os arquivos após serem "
                                        "transmitidos, serão permamentemente removidos da pasta informada, não sendo "
                                        "possível recupera-los mais.  Nem mesmo na Lixeira do Windows"}),
              a.dialogos.Textos());
}

TEST_F(PainelPastas, RootFolderLongFoldersCancelAndForbiddenCharacters) {
    DuasEmpresas();
    // The root: the mask right behind it.
    Escolhe("/");
    QTest::mouseClick(f->rdbTpArqPdf, Qt::LeftButton);
    f->btnConfirmaArq->click();
    EXPECT_EQ(Nativo("/*.pdf"), Texto(f->cdsEmpresas.Linha(1).pasta));

    // Cut to 150 characters.
    const std::string longa = a.dir.folder() + std::string(160, 'p');
    fs::create_directories(longa);
    Escolhe(longa);
    f->btnConfirmaArq->click();
    EXPECT_EQ(Nativo((longa + "/*.xml").substr(0, 150)), Texto(f->cdsEmpresas.Linha(1).pasta));

    // Cancel: the row stays, the folder is remembered for the next browse.
    Escolhe("/srv/outra");
    f->btnCancelaArq->click();
    EXPECT_FALSE(f->pnlOpArq->isVisible());
    EXPECT_EQ(Nativo((longa + "/*.xml").substr(0, 150)), Texto(f->cdsEmpresas.Linha(1).pasta));
    EXPECT_TRUE(f->rdbTpArqTodos->isChecked());
    EXPECT_EQ("", Texto(f->edtLocArq->text()));
    EXPECT_EQ(Nativo("/srv/outra"), f->pPathEnvio);
    a.dialogos.pedidos.clear();
    a.dialogos.Cancela();
    f->imgLocFile->click();
    EXPECT_EQ(Nativo("/srv/outra"), Texto(a.dialogos.pedidos.at(0).texto));
    EXPECT_FALSE(f->pnlOpArq->isVisible());
    EXPECT_EQ(Nativo("/srv/outra"), f->pPathEnvio);
    a.dialogos.pedidos.clear();

    // A folder that cannot stand in a quoted field is refused; the panel stays open.
    for (const std::string& ruim : {std::string("/dados/a\"b"), std::string("/dados/a|b")}) {
        SCOPED_TRACE(ruim);
        Escolhe(ruim);
        a.dialogos.pedidos.clear();
        f->btnConfirmaArq->click();
        auto textos = a.dialogos.Textos();
        ASSERT_EQ(1u, textos.size());
        EXPECT_NE(std::string::npos, textos[0].find("não podem ser gravadas em LMPub.dat"));
        EXPECT_TRUE(f->pnlOpArq->isVisible());
        EXPECT_EQ(Nativo((longa + "/*.xml").substr(0, 150)), Texto(f->cdsEmpresas.Linha(1).pasta));
        f->btnCancelaArq->click();
    }
}

TEST_F(PainelPastas, FolderThatDoesNotExistIsRefused) {
    DuasEmpresas();
    const std::string pasta = a.dir.folder() + "digitada/notas";
    Escolhe(pasta);  // typed in the browser
    a.dialogos.pedidos.clear();
    f->btnConfirmaArq->click();
    EXPECT_EQ(std::vector<std::string>({"A pasta " + Nativo(pasta) + " não existe.  Escolha uma pasta existente."}),
              a.dialogos.Textos());
    EXPECT_TRUE(f->pnlOpArq->isVisible());
    EXPECT_EQ("", Texto(f->cdsEmpresas.Linha(1).pasta));

    // Found whatever the case of its names, as LMPub.dat's folders are.
    fs::create_directories(a.dir.path() / "Digitada" / "Notas");
    f->btnConfirmaArq->click();
    EXPECT_TRUE(a.dialogos.Textos().empty());
    EXPECT_FALSE(f->pnlOpArq->isVisible());
    EXPECT_EQ(Nativo(pasta + "/*.xml"), Texto(f->cdsEmpresas.Linha(1).pasta));
}

TEST_F(PainelPastas, ReloadAndRemoveAskFirstAndEmptyRemoveKeepsTheDataLayerText) {
    f->imgDel->click();
    a.dialogos.Confirma(true);
    f->imgDel->click();
    ASSERT_EQ(3u, a.dialogos.pedidos.size());  // "Não", then "Sim" and the error
    EXPECT_EQ(setup::TipoDialogo::Confirmacao, a.dialogos.pedidos[0].tipo);
    EXPECT_EQ("Confirmação", Texto(a.dialogos.pedidos[0].titulo));
    EXPECT_EQ("Deseja excluir a empresa selecionada ?", Texto(a.dialogos.pedidos[0].texto));
    EXPECT_EQ(setup::TipoDialogo::Confirmacao, a.dialogos.pedidos[1].tipo);
    EXPECT_EQ(setup::TipoDialogo::Erro, a.dialogos.pedidos[2].tipo);
    EXPECT_EQ("Cannot perform this operation on an empty dataset", Texto(a.dialogos.pedidos[2].texto));
    a.dialogos.pedidos.clear();

    DuasEmpresas();
    f->imgDel->click();  // "Não"
    EXPECT_EQ(2, f->cdsEmpresas.Count());
    a.dialogos.Confirma(true);
    f->imgDel->click();
    ASSERT_EQ(1, f->cdsEmpresas.Count());
    EXPECT_EQ("ALFA LTDA", Texto(f->cdsEmpresas.Linha(0).razaosocial));

    a.dialogos.pedidos.clear();
    f->imgRefresh->click();  // "Não": nothing reloaded, nothing asked of the server
    EXPECT_EQ(std::vector<std::string>({"Recarregar as empresas pode apagar o caminho especificado. Confirma ?"}),
              a.dialogos.Textos());
    EXPECT_EQ(1, f->cdsEmpresas.Count());
}

// ---------------------------------------------------------------- service buttons

TEST(Servico, StartAndStopButtonsWithTheScriptedServiceManager) {
    {
        Assistente a;
        Janela& f = a.Abre();
        a.servicos.servicos[kNomeServicoCaptura].aoIniciar = Recusa();
        f.btnStart->click();
        EXPECT_EQ("Não foi possível iniciar o serviço...", Texto(f.lblStatusServico->text()));
        EXPECT_TRUE(f.btnStart->isEnabled());
        EXPECT_FALSE(f.btnStop->isEnabled());
        EXPECT_TRUE(a.dialogos.pedidos.empty());

        a.servicos.servicos[kNomeServicoCaptura].aoIniciar.reset();
        f.btnStart->click();
        EXPECT_EQ(std::vector<std::string>({"Serviço iniciado com sucesso..."}), a.dialogos.Textos());
        EXPECT_FALSE(f.btnStart->isEnabled());
        EXPECT_TRUE(f.btnStop->isEnabled());
        EXPECT_EQ("Solicitado inicio do Quorvane, aguarde...", Texto(f.lblStatusServico->text()));
        EXPECT_EQ(EstadoServico::Rodando, a.servicos.Estado(kNomeServicoCaptura));
        EXPECT_FALSE(f.form.isVisible());  // a successful start ends the program
    }
    {
        Assistente a;
        Janela& f = a.Abre();
        a.servicos.DefineEstado(kNomeServicoCaptura, EstadoServico::Rodando);
        a.servicos.servicos[kNomeServicoCaptura].aoParar = Recusa();
        f.btnStop->setEnabled(true);
        f.btnStop->click();
        EXPECT_EQ("Não foi possível parar o serviço...", Texto(f.lblStatusServico->text()));
        EXPECT_TRUE(f.btnStop->isEnabled());
        a.servicos.servicos[kNomeServicoCaptura].aoParar.reset();
        f.btnStop->click();
        EXPECT_EQ("Serviço parado com sucesso...", Texto(f.lblStatusServico->text()));
        EXPECT_TRUE(f.btnStart->isEnabled());
        EXPECT_FALSE(f.btnStop->isEnabled());
        EXPECT_EQ(EstadoServico::Parado, a.servicos.Estado(kNomeServicoCaptura));
        EXPECT_TRUE(f.form.isVisible());
        EXPECT_TRUE(a.dialogos.pedidos.empty());
    }
}

// ---------------------------------------------------------------- Portuguese dialogs

TEST(Dialogos, StandardBoxesSpeakPortuguese) {
    using setup::Dialogos;
    using setup::TipoDialogo;
    auto textos = [](QMessageBox& caixa) {
        std::vector<std::string> t;
        for (QAbstractButton* b : caixa.buttons()) t.push_back(Texto(b->text()));
        std::sort(t.begin(), t.end());
        return t;
    };
    auto confirma = Dialogos::CriaCaixa(nullptr, TipoDialogo::Confirmacao, "Deseja excluir a empresa selecionada ?");
    EXPECT_EQ("Confirmação", Texto(confirma->windowTitle()));
    EXPECT_EQ(std::vector<std::string>({"Não", "Sim"}), textos(*confirma));

    auto mensagem = Dialogos::CriaCaixa(nullptr, TipoDialogo::Mensagem, "Informe a senha");
    EXPECT_EQ("LumbraSetup", Texto(mensagem->windowTitle()));
    EXPECT_EQ(std::vector<std::string>({"Ok"}), textos(*mensagem));

    auto erro = Dialogos::CriaCaixa(nullptr, TipoDialogo::Erro, "x");
    EXPECT_EQ("Erro", Texto(erro->windowTitle()));

    // Every other standard button the toolkit offers.
    QMessageBox todos;
    todos.setStandardButtons(QMessageBox::Cancel | QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore |
                             QMessageBox::Help | QMessageBox::YesToAll | QMessageBox::NoToAll);
    EXPECT_EQ(std::vector<std::string>({"Abortar", "Ajuda", "Cancelar", "Ignorar", "Não para todos", "Sim para todos",
                                        "Tentar novamente"}),
              textos(todos));
    for (const char* titulo : {"Warning", "Information", "Help", "No help available"}) {
        EXPECT_NE(titulo, Texto(QCoreApplication::translate("QMessageBox", titulo))) << titulo;
    }
    EXPECT_EQ(18u, setup::TextosDialogos().size());
}

// Texts outside the table come from Qt's own translation, carried inside the program: the folder
// browser that Linux shows (Qt's own) is in Portuguese too.
TEST(Dialogos, FolderBrowserSpeaksPortuguese) {
    QFileDialog navegador(nullptr, "Selecione a pasta");
    navegador.setOption(QFileDialog::DontUseNativeDialog);
    navegador.setFileMode(QFileDialog::Directory);
    navegador.setOption(QFileDialog::ShowDirsOnly);
    auto rotulo = [&](const char* nome) {
        auto* label = navegador.findChild<QLabel*>(nome);
        return label ? Texto(label->text()) : std::string("(no ") + nome + ")";
    };
    EXPECT_EQ("Procurar em:", rotulo("lookInLabel"));
    EXPECT_EQ("Pasta:", rotulo("fileNameLabel"));
    auto* botoes = navegador.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(nullptr, botoes);
    EXPECT_EQ("Es&colher", Texto(botoes->button(QDialogButtonBox::Open)->text()));
    EXPECT_EQ("Cancelar", Texto(botoes->button(QDialogButtonBox::Cancel)->text()));
}

TEST(Dialogos, BoxesCentredWithoutMinimiseOrMaximiseAndTheTitleWhole) {
    using setup::Dialogos;
    using setup::TipoDialogo;
    Assistente a;
    Janela& f = a.Abre();
    f.form.move(40, 30);
    QCoreApplication::processEvents();
    const QString titulo = QString::fromUtf8("Confirmação");
    auto caixa = Dialogos::CriaCaixa(f.btnEntrar, TipoDialogo::Confirmacao, "Ok ?");
    const Qt::WindowFlags flags = caixa->windowFlags();
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    caixa->show();
    QCoreApplication::processEvents();
    EXPECT_LE((caixa->frameGeometry().center() - f.form.frameGeometry().center()).manhattanLength(), 4);
    // A short text does not make the box narrower than its title in a title bar's larger font.
    QFont fonteTitulo = caixa->font();
    fonteTitulo.setPointSizeF(fonteTitulo.pointSizeF() * 1.5);
    fonteTitulo.setBold(true);
    EXPECT_GT(caixa->width(), QFontMetrics(fonteTitulo).horizontalAdvance(titulo) + 60);
    caixa->hide();

    // Before the window is on the screen (the messages of the start-up), the screen is the place.
    setup::TfrmPrincipal escondida(a.servicos, a.dir.folder(), a.info, std::make_unique<ContaRoteiro>());
    auto antes = Dialogos::CriaCaixa(&escondida, TipoDialogo::Mensagem, "Falta o arquivo lumbrasetup.cfg.");
    EXPECT_EQ(nullptr, antes->parentWidget());
    antes->show();
    QCoreApplication::processEvents();
    const QRect tela = antes->screen()->availableGeometry();
    EXPECT_LE((antes->frameGeometry().center() - tela.center()).manhattanLength(), 4);
}

// ---------------------------------------------------------------- LMPub.dat

class Configuracao : public ::testing::Test {
protected:
    Assistente a;
    Janela* f = nullptr;

    void Abre() { f = &a.Abre(); }
    // The fields as a signed-in user leaves them on the last page.
    void Preenche() {
        f->edtMail->setText("contador@escritorio.com.br");
        f->edtSenha->setText("s3nh@ Ção|\"x");
        f->edtSendTime->setText("120");
        f->edtSendFiles->setText("30");
        f->edtIdInstal->setText("ESCRITORIO_PC01_caixa");
        f->edtServidor->setText("db.escritorio");
        f->Notebook->setCurrentWidget(f->pgnPastas);
    }
    std::vector<std::string> Registros() {
        std::vector<std::string> r;
        for (const std::string& l : a.Instrucoes())
            if (!l.empty() && l[0] == '|') r.push_back(l);
        return r;
    }
};

TEST_F(Configuracao, SaveWritesHeaderCfgPublicarAndKeepsEveryOtherRecord) {
    fs::create_directories(a.dir.path() / "notas");
    const std::string notas = a.dir.folder() + "notas/";
    EscreveDat(a, {"# comentário de quem editou", "|unzip|\"c:\\zips\"|\"c:\\contabilidade\"|n|",
                   "|imapserver|imap.exemplo.com.br|caixa@exemplo.com.br|LMP1:abc|n|\"c:\\anexos\"||",
                   "|publicar|99999999000199|\"c:\\velha\\*.xml\"|0|", "|outra|coisa|", "|CFG|servername|x|"});
    a.dir.Write("LMPub.log", "antigo\r\n");
    Abre();
    Preenche();
    f->cdsEmpresas.Acrescenta("11111111000111", "ALFA LTDA");
    f->cdsEmpresas.Acrescenta("22222222000122", "BETA SA");
    f->cdsEmpresas.Acrescenta("33333333000133", "GAMA SA");
    f->cdsEmpresas.Edita(1, QString::fromStdString(notas + "*.xml"), "0");
    f->cdsEmpresas.Edita(2, QString::fromStdString(notas + "*.*"), "1");
    f->rdbmysql5->setChecked(true);
    f->btnSalvar->click();
    ASSERT_TRUE(a.dialogos.pedidos.empty()) << Texto(a.dialogos.pedidos[0].texto);

    const std::vector<std::string> linhas = a.Instrucoes();
    ASSERT_EQ(34u + 8u + 2u + 4u, linhas.size());
    const std::vector<std::string> cabecalho(linhas.begin(), linhas.begin() + 34);
    EXPECT_EQ(TemplateAssistente(), cabecalho);
    EXPECT_EQ("|cfg|servername|db.escritorio|", linhas[34]);
    EXPECT_EQ("|cfg|libbd|libmysql55.dll|", linhas[35]);
    EXPECT_EQ("|cfg|driverbd|mysql-5|", linhas[36]);
    EXPECT_EQ("|cfg|loginuser|contador@escritorio.com.br|", linhas[37]);
    #ifdef _WIN32
    const std::string_view formaProtegida = kPrefixoSenhaWindows;
#else
    const std::string_view formaProtegida = kPrefixoSenhaLinux;
#endif
    ASSERT_TRUE(linhas[38].starts_with("|cfg|passuser|" + std::string(formaProtegida))) << linhas[38];
    EXPECT_EQ(std::string::npos, linhas[38].find("s3nh@"));
    const std::string protegida = linhas[38].substr(14, linhas[38].size() - 15);
    EXPECT_EQ("s3nh@ Ção|\"x", AbreSenha(protegida));
    EXPECT_EQ("|cfg|sendtime|120|", linhas[39]);
    EXPECT_EQ("|cfg|sendfiles|30|", linhas[40]);
    EXPECT_EQ("|cfg|idcomput|ESCRITORIO_PC01_caixa|", linhas[41]);
    EXPECT_EQ("|publicar|22222222000122|\"" + notas + "*.xml\"|0|", linhas[42]);
    EXPECT_EQ("|publicar|33333333000133|\"" + notas + "*.*\"|1|", linhas[43]);
    // The mailboxes are the mailbox page's: after the companies, a record not changed as it stood.
    EXPECT_EQ("|imapserver|imap.exemplo.com.br|caixa@exemplo.com.br|LMP1:abc|n|\"c:\\anexos\"||", linhas[44]);
    EXPECT_EQ("|unzip|\"c:\\zips\"|\"c:\\contabilidade\"|n|", linhas[45]);
    // Kinds the wizard does not know (a newer program's, a misspelt one) are not lost either.
    EXPECT_EQ("|outra|coisa|", linhas[46]);
    EXPECT_EQ("|CFG|servername|x|", linhas[47]);

    // What was sent stays in the processed list (the folder added holds no file to record).
    EXPECT_EQ("antigo\r\n", a.Arquivo("LMPub.log"));
    // The final state.
    EXPECT_EQ("pgnEmail", Pagina(*f));
    EXPECT_TRUE(f->pnlFim->isVisible());
    EXPECT_EQ("Quorvane configurado com sucesso", Texto(f->Label1->text()));
    EXPECT_EQ("Obrigado por usar o melhor e mais seguro sistema de envio de arquivos.", Texto(f->Label2->text()));
    EXPECT_TRUE(f->btnStart->isEnabled());
    EXPECT_FALSE(f->btnStop->isEnabled());
    EXPECT_EQ("...", Texto(f->lblStatusServico->text()));
}

TEST_F(Configuracao, RoundTripThroughANewWindowAndTheProcessedListWhenAllFilesAreSent) {
    Abre();
    Preenche();
    f->edtIdInstal->setText("caixa 1");  // cfg values are written without quotes
    f->chbEnviaNovos->setChecked(false);
    f->btnSalvar->click();
    ASSERT_TRUE(a.dialogos.pedidos.empty());
    EXPECT_EQ("...\r\n", a.Arquivo("LMPub.log"));
    EXPECT_EQ(34u + 8u, a.Instrucoes().size());  // no company configured

    Assistente b;
    fs::copy_file(a.dir.path() / "LMPub.dat", b.dir.path() / "lmpub.dat");  // any case of the name
    Janela& g = b.Abre();
    EXPECT_TRUE(b.dialogos.pedidos.empty());
    EXPECT_EQ("contador@escritorio.com.br", Texto(g.edtLogin->text()));
    EXPECT_EQ("s3nh@ Ção|\"x", Texto(g.edtSenha->text()));
    EXPECT_EQ("120", Texto(g.edtSendTime->text()));
    EXPECT_EQ("30", Texto(g.edtSendFiles->text()));
    EXPECT_EQ("caixa", Texto(g.edtIdInstal->text()));
    EXPECT_EQ("db.escritorio", Texto(g.edtServidor->text()));
    EXPECT_TRUE(g.rdbmysql4->isChecked());
    EXPECT_FALSE(g.rdbmysql5->isChecked());
    // Every later read puts the setup configuration's server back.
    g.form.LeDados("publicar");
    EXPECT_EQ("127.0.0.1", Texto(g.edtServidor->text()));
}

TEST_F(Configuracao, DriverPairsReadAndWrittenBack) {
    struct Caso {
        std::vector<std::string> dat;  // empty = no LMPub.dat
        std::string driverSetup;
        bool m4, m5;
        std::string escrito;
    };
    const std::vector<Caso> casos = {
        {{"|cfg|driverbd|mysql-5|"}, "mysql-4.1", false, true, "mysql-5"},
        {{"|cfg|libbd|libmysql55.dll|", "|cfg|driverbd|mysql-4.1|"}, "mysql-5", true, false, "mysql-4.1"},
        {{"|cfg|driverbd|libmysql55.dll|"}, "mysql-4.1", false, true, "mysql-5"},
        {{"|cfg|driverbd|mysql5|"}, "mysql-4.1", false, true, "mysql-5"},
        {{"|cfg|driverbd|libmysql41.dll|"}, "mysql-5", true, false, "mysql-4.1"},
        {{"|cfg|driverbd|mysql-5|", "|cfg|driverbd|postgres|"}, "mysql-5", false, false, "mysql-4.1"},
        {{}, "mysql-5", false, true, "mysql-5"},
        {{}, "mysql-4.1", true, false, "mysql-4.1"},
        {{}, "MYSQL-5", false, false, "mysql-4.1"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.dat.empty() ? "DriverBD=" + c.driverSetup : c.dat.back());
        Assistente b("[GERAL]\r\nServidor=s\r\nDriverBD=" + c.driverSetup + "\r\nLibBD=x.dll\r\n");
        if (!c.dat.empty()) EscreveDat(b, c.dat);
        Janela& g = b.Abre();
        EXPECT_EQ(c.m4, g.rdbmysql4->isChecked());
        EXPECT_EQ(c.m5, g.rdbmysql5->isChecked());
        g.edtSenha->setText("x");
        g.form.SalvaDadosCfg();
        auto linhas = b.Instrucoes();
        EXPECT_EQ("|cfg|driverbd|" + c.escrito + "|", linhas.at(36));
        EXPECT_EQ(c.escrito == "mysql-5" ? "|cfg|libbd|libmysql55.dll|" : "|cfg|libbd|libmysql41.dll|", linhas.at(35));
    }
}

TEST_F(Configuracao, PublicarRecordsLaidOverTheCompanies) {
    fs::create_directories(a.dir.path() / "Notas" / "xml");
    const std::string base = a.dir.folder();
    EscreveDat(a, {"|publicar|22222222000122|\"" + base + "notas/xml/*.xml\"|1|",
                   "|publicar|11111111000111|\"" + base + "primeira/*.*\"|0|",
                   "|publicar|11111111000111|\"" + base + "segunda/*.txt\"|1|",
                   "|publicar|99999999000199|\"" + base + "sumiu/*.*\"|0|",
                   "|publicar|33333333000133|\"" + base + "removida/*.pdf\"|0|"});
    Abre();
    for (auto [cnpj, nome] : {std::pair{"11111111000111", "ALFA"}, {"22222222000122", "BETA"},
                              {"22222222000122", "BETA (outro acesso)"}, {"33333333000133", "GAMA"}})
        f->cdsEmpresas.Acrescenta(cnpj, nome);
    f->form.LeDados("publicar");
    auto maiusculas = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    EXPECT_EQ(maiusculas(base + "segunda/*.txt"), Texto(f->cdsEmpresas.Linha(0).pasta));  // the later record wins
    EXPECT_EQ("1", Texto(f->cdsEmpresas.Linha(0).apaga));
    EXPECT_EQ(maiusculas(base + "notas/xml/*.xml"), Texto(f->cdsEmpresas.Linha(1).pasta));
    EXPECT_EQ("", Texto(f->cdsEmpresas.Linha(2).pasta));  // only the first of two rows
    EXPECT_EQ(maiusculas(base + "removida/*.pdf"), Texto(f->cdsEmpresas.Linha(3).pasta));

    Preenche();
    const std::string antes = a.Arquivo("LMPub.dat");
    f->btnSalvar->click();  // "Não": nothing written, the page stays
    const std::vector<std::string> pergunta = {
        "As pastas abaixo não existem neste computador:\n11111111000111: " + maiusculas(base + "segunda/*.txt") +
        "\n33333333000133: " + maiusculas(base + "removida/*.pdf") +
        "\nOs arquivos serão enviados quando elas existirem.  Deseja salvar assim mesmo ?"};
    EXPECT_EQ(pergunta, a.dialogos.Textos());
    EXPECT_EQ(antes, a.Arquivo("LMPub.dat"));
    EXPECT_EQ("pgnPastas", Pagina(*f));

    a.dialogos.Confirma(true);
    f->btnSalvar->click();
    EXPECT_EQ(pergunta, a.dialogos.Textos());
    // The folder that exists under its real spelling; the missing ones as LMPub.dat spelt them, so
    // that no company is lost while its folder is away. Companies that the server no longer lists
    // leave no line.
    const std::vector<std::string> registros = Registros();
    EXPECT_EQ(std::vector<std::string>({"|publicar|11111111000111|\"" + base + "segunda/*.txt\"|1|",
                                        "|publicar|22222222000122|\"" + base + "Notas/xml/*.XML\"|1|",
                                        "|publicar|33333333000133|\"" + base + "removida/*.pdf\"|0|"}),
              std::vector<std::string>(registros.begin() + 8, registros.end()));
    EXPECT_EQ("Quorvane configurado com sucesso", Texto(f->Label1->text()));
}

TEST_F(Configuracao, SavingAgainSendsNothingTwiceAndKeepsTheListAndJournal) {
    // An installation at work: ALFA's two files were sent (one still only in the journal), a third
    // waits; BETA's folder is added in this visit with a file already there, spelt as the folder
    // browser gives it (with the system's own separator).
    const std::string base = a.dir.folder();
    const std::string beta = "beta" + std::string(1, SeparadorPasta());
    a.dir.Write("alfa/a1.xml", "1");
    a.dir.Write("alfa/a2.xml", "2");
    a.dir.Write("alfa/espera.xml", "3");
    a.dir.Write("beta/b1.xml", "4");
    auto entrada = [&](const std::string& relativo) {
        std::uint64_t tamanho = 0;
        std::chrono::system_clock::time_point modificado;
        EXPECT_TRUE(ConsultaArquivo(base + relativo, tamanho, modificado));
        return base + relativo + "|" + DigitosDataHora(modificado);
    };
    EscreveDat(a, {"|publicar|11111111000111|\"" + base + "alfa/*.xml\"|0|"});
    const std::string lista = "...\r\n" + entrada("alfa/a1.xml") + "\r\n";
    a.dir.Write("LMPub.log", lista);
    const std::string diario = "\xEF\xBB\xBF" + entrada("alfa/a2.xml") + "\r\n";
    a.dir.Write("LMPub.jnl", diario);
    Abre();
    Preenche();
    f->cdsEmpresas.Acrescenta("11111111000111", "ALFA");
    f->cdsEmpresas.Acrescenta("22222222000122", "BETA");
    f->form.LeDados("publicar");
    f->cdsEmpresas.Edita(1, QString::fromStdString(base + beta + "*.xml"), "0");
    ASSERT_TRUE(f->chbEnviaNovos->isChecked());
    f->btnSalvar->click();
    ASSERT_TRUE(a.dialogos.pedidos.empty()) << Texto(a.dialogos.pedidos[0].texto);
    // What was sent stays, BETA's file present is recorded, ALFA's waiting file still waits.
    const std::string depois = lista + entrada(beta + "b1.xml") + "\r\n";
    EXPECT_EQ(depois, a.Arquivo("LMPub.log"));
    EXPECT_EQ(diario, a.Arquivo("LMPub.jnl"));

    // The wizard opened again on the same configuration, with either choice: nothing changes.
    for (bool soNovos : {true, false}) {
        SCOPED_TRACE(soNovos);
        f->Notebook->setCurrentWidget(f->pgnPastas);
        f->chbEnviaNovos->setChecked(soNovos);
        f->btnSalvar->click();
        ASSERT_TRUE(a.dialogos.pedidos.empty()) << Texto(a.dialogos.pedidos[0].texto);
        EXPECT_EQ("Quorvane configurado com sucesso", Texto(f->Label1->text()));
        EXPECT_EQ(depois, a.Arquivo("LMPub.log"));
        EXPECT_EQ(diario, a.Arquivo("LMPub.jnl"));
    }
}

TEST_F(Configuracao, FailedSaveLeavesBothFilesAsTheyWere) {
    EscreveDat(a, {"|cfg|loginuser|antigo@escritorio.com.br|"});
    const std::string antigo = a.Arquivo("LMPub.dat");
    a.dir.Write("LMPub.log", "C:\\x.xml|20240101\r\n");
    fs::permissions(a.dir.path() / "LMPub.dat", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Abre();
    Preenche();
    f->chbEnviaNovos->setChecked(true);
    f->btnSalvar->click();
    ASSERT_EQ(1u, a.dialogos.pedidos.size());
    EXPECT_EQ(setup::TipoDialogo::Erro, a.dialogos.pedidos[0].tipo);
    EXPECT_NE(std::string::npos, Texto(a.dialogos.pedidos[0].texto).find("somente leitura"));
    EXPECT_EQ(antigo, a.Arquivo("LMPub.dat"));
    EXPECT_EQ("C:\\x.xml|20240101\r\n", a.Arquivo("LMPub.log"));
    EXPECT_EQ("pgnPastas", Pagina(*f));
    EXPECT_FALSE(f->pnlFim->isVisible());
    std::vector<std::string> sobras;
    for (const auto& e : fs::directory_iterator(a.dir.path())) sobras.push_back(e.path().filename().string());
    std::sort(sobras.begin(), sobras.end());
    EXPECT_EQ(std::vector<std::string>({"LMPub.dat", "LMPub.log", "lumbrasetup.cfg"}), sobras);

    // A folder read back from the file that holds a quote is refused before anything is written.
    fs::permissions(a.dir.path() / "LMPub.dat", fs::perms::owner_write, fs::perm_options::add);
    a.dialogos.pedidos.clear();
    fs::create_directories(a.dir.path() / "a\"b");
    f->cdsEmpresas.Acrescenta("11111111000111", "ALFA");
    f->cdsEmpresas.Edita(0, QString::fromStdString(a.dir.folder() + "a\"b/*.xml"), "0");
    f->btnSalvar->click();
    ASSERT_EQ(1u, a.dialogos.pedidos.size());
    EXPECT_EQ(setup::TipoDialogo::Mensagem, a.dialogos.pedidos[0].tipo);
    EXPECT_EQ(antigo, a.Arquivo("LMPub.dat"));
    EXPECT_EQ("pgnPastas", Pagina(*f));
}

TEST_F(Configuracao, Utf16FileAndTenThousandCompanies) {
    std::vector<std::string> linhas = {"|cfg|loginuser|ção@escritorio.com.br|", "|cfg|sendfiles|40|"};
    fs::create_directories(a.dir.path() / "empresas");
    for (int i = 0; i < 10000; ++i) {
        char cnpj[15];
        std::snprintf(cnpj, sizeof cnpj, "%014d", i);
        linhas.push_back(std::string("|publicar|") + cnpj + "|\"" + a.dir.folder() + "empresas/*.xml\"|0|");
    }
    a.dir.Write("LMPub.dat", EncodeLines(linhas, TextEncoding::Utf16LE));
    Abre();
    EXPECT_EQ("ção@escritorio.com.br", Texto(f->edtLogin->text()));
    EXPECT_EQ("40", Texto(f->edtSendFiles->text()));
    for (int i = 0; i < 10000; ++i) {
        char cnpj[15];
        std::snprintf(cnpj, sizeof cnpj, "%014d", i);
        f->cdsEmpresas.Acrescenta(cnpj, "EMPRESA");
    }
    f->form.LeDados("publicar");
    EXPECT_EQ(QString::fromStdString(a.dir.folder() + "empresas/*.xml").toUpper(), f->cdsEmpresas.Linha(9999).pasta);
    Preenche();
    f->btnSalvar->click();
    ASSERT_TRUE(a.dialogos.pedidos.empty());
    EXPECT_EQ(8u + 10000u, Registros().size());
}

}  // namespace
}  // namespace lumbra::test
