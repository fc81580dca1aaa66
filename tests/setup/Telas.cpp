// Renders the wizard's pages, the folder, mailbox and certificate panels and the final panel to PNG files, so that anyone
// can look at the window without a display. Run by scripts/screenshots.sh (ctest -L screenshots).

#include "common/CertificadosEmpresas.h"
#include "service/EstadoDFe.h"
#include "setup/AssistenteTeste.h"
#include "setup/PaginaCertificados.h"
#include "setup/PfxTeste.h"
#include "setup/TabelaCaixas.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QTableView>

#include <gtest/gtest.h>

#include <filesystem>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

// A stand-in logo: the product's name on a soft band, drawn here so the pictures need no file.
void EscreveLogo(const fs::path& arquivo) {
    QImage logo(702, 229, QImage::Format_ARGB32);
    logo.fill(Qt::white);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient faixa(0, 0, 702, 0);
    faixa.setColorAt(0, QColor(0x2b, 0x6c, 0xb0));
    faixa.setColorAt(1, QColor(0x5a, 0xa0, 0xe0));
    p.setBrush(faixa);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(20, 40, 662, 150), 18, 18);
    p.setPen(Qt::white);
    QFont fonte("DejaVu Sans", 48, QFont::Bold);
    p.setFont(fonte);
    p.drawText(QRectF(20, 40, 662, 150), Qt::AlignCenter, "Quorvane");
    p.end();
    ASSERT_TRUE(logo.save(QString::fromStdString(arquivo.string()), "PNG"));
}

TEST(Telas, EveryPageToPng) {
    // LUMBRA_TELAS_DIR in the environment moves the pictures (a Windows program run under Wine).
    const fs::path saida = qEnvironmentVariableIsEmpty("LUMBRA_TELAS_DIR")
                               ? fs::path(LUMBRA_TELAS_DIR)
                               : fs::path(qEnvironmentVariable("LUMBRA_TELAS_DIR").toStdString());
    fs::create_directories(saida);
    // A steady text cursor: a blinking one is drawn or not by the moment of the grab.
    QApplication::setCursorFlashTime(0);
    Assistente a;
    EscreveLogo(a.dir.path() / "logo.png");
    fs::create_directories(a.dir.path() / "notas");
    setup::TfrmPrincipal& f = a.Abre().form;
    auto* paginas = Controle<QStackedWidget>(f, "Notebook");
    auto mostra = [&](const char* pagina) { paginas->setCurrentWidget(Controle<QWidget>(f, pagina)); };
    auto texto = [&](const char* campo, const char* valor) { Controle<QLineEdit>(f, campo)->setText(valor); };
    auto clica = [&](const char* botao) { Controle<QAbstractButton>(f, botao)->click(); };

    auto grava = [&](const std::string& nome) {
        QCoreApplication::processEvents();
        const fs::path arquivo = saida / (nome + ".png");
        ASSERT_TRUE(f.grab().save(QString::fromStdString(arquivo.string()), "PNG")) << arquivo;
        EXPECT_GT(fs::file_size(arquivo), 1000u);
    };

    texto("edtLogin", "contador@escritorio.com.br");
    grava("1-pgnEmail");

    mostra("pgnDados");
    texto("edtMail", "contador@escritorio.com.br");
    texto("edtSenha", "senha123");
    texto("edtIdInstal", "ESCRITORIO_PC01_caixa");
    grava("2-pgnDados");

    mostra("pgnServidor");
    grava("3-pgnServidor");

    mostra("pgnPastas");
    auto* grade = Controle<QTableView>(f, "dbgEmpresas");
    auto* empresas = dynamic_cast<setup::TabelaEmpresas*>(grade->model());
    ASSERT_NE(nullptr, empresas);
    empresas->Acrescenta("11111111000111", "ALFA SERVICOS CONTABEIS SA");
    empresas->Acrescenta("22222222000122", "BETA COMERCIO DE ALIMENTOS LTDA");
    empresas->Acrescenta("33333333000133", "GAMA INDUSTRIA E COMERCIO LTDA");
    empresas->Edita(0, "C:\\NOTAS\\ALFA\\*.XML", "0");
    empresas->Edita(2, "C:\\CONTABILIDADE\\GAMA\\*.*", "1");
    grade->selectRow(1);
    grava("4-pgnPastas");

    a.dialogos.Pasta(QString::fromStdString(a.dir.folder() + "notas"));
    clica("imgLocFile");
    // The throwaway folder's name changes from run to run; the picture shows a fixed one, so that
    // two renderings can be compared pixel for pixel.
    texto("edtLocArq", "C:\\NOTAS\\BETA");
    grava("5-pnlOpArq");
    clica("btnCancelaArq");

    // The mailboxes: two of them in the grid, then the panel of each kind.
    mostra("pgnCaixas");
    auto* caixas = Controle<QTableView>(f, "dbgCaixas");
    auto* tabelaCaixas = dynamic_cast<setup::TabelaCaixas*>(caixas->model());
    ASSERT_NE(nullptr, tabelaCaixas);
    setup::Caixa notas;
    notas.campos = {"", "notas@escritorio.com.br", "", "n", "C:\\NOTAS\\ALFA", "", "oauth2-microsoft"};
    notas.situacao = "Autorizada";
    tabelaCaixas->Acrescenta(notas);
    setup::Caixa compras;
    compras.campos = {"imap.provedor.com.br", "compras@beta.com.br", "x", "n", "C:\\NOTAS\\BETA", "993", ""};
    compras.situacao = "Senha gravada";
    tabelaCaixas->Acrescenta(compras);
    caixas->selectRow(0);
    grava("7-pgnCaixas");

    clica("btnIncluiCaixa");
    texto("edtCaixaEmail", "fiscal@gama.com.br");
    clica("rdbCaixaOutro");
    texto("edtCaixaServidor", "imap.gama.com.br");
    texto("edtCaixaPorta", "993");
    texto("edtCaixaSenha", "senha123");
    texto("edtCaixaPasta", "C:\\CONTABILIDADE\\GAMA");
    grava("8-pnlCaixa-outro");
    clica("btnCancelaCaixa");

    // A Microsoft 365 mailbox while its sign-in is awaited: the texts the provider's answer puts
    // there, set here since the picture has no provider to ask.
    clica("btnIncluiCaixa");
    texto("edtCaixaEmail", "fiscal@gama.onmicrosoft.com");
    clica("rdbCaixaMicrosoft");
    texto("edtCaixaPasta", "C:\\CONTABILIDADE\\GAMA");
    Controle<QLabel>(f, "lblAutorizacao")
        ->setText(QString::fromUtf8("Abra <a href=\"https://microsoft.com/devicelogin\">https://microsoft.com/devicelogin</a> "
                                    "em qualquer navegador, digite o código ABCD1234 e entre com a conta da caixa."));
    Controle<QLabel>(f, "lblCodigo")->setText("ABCD1234");
    grava("9-pnlCaixa-autorizar");
    Controle<QLabel>(f, "lblAutorizacao")->clear();
    Controle<QLabel>(f, "lblCodigo")->clear();
    clica("btnCancelaCaixa");
    tabelaCaixas->Recria();

    // The certificates: one valid, one close to its end, one expired, one company without; the
    // fetches of each kind. Fixed moments, so that two renderings can be compared.
    const auto agora = MomentoLocal(2030, 3, 10, 12, 0);
    using std::chrono::days;
    f.pgnCertificados->DefineRelogio([agora] { return agora; });
    empresas->Acrescenta("44444444000144", "DELTA TRANSPORTES LTDA");
    struct Certificado {
        const char* cnpj;
        const char* titular;
        days resta;
    };
    for (const Certificado& c : {Certificado{"11111111000111", "ALFA SERVICOS CONTABEIS SA:11111111000111", days(412)},
                                 Certificado{"22222222000122", "BETA COMERCIO DE ALIMENTOS LTDA:22222222000122", days(12)},
                                 Certificado{"44444444000144", "DELTA TRANSPORTES LTDA:44444444000144", days(-3)}}) {
        const std::string pfx = CriaPfx({c.titular, c.cnpj, agora + c.resta - days(365), agora + c.resta, "senha"});
        GravaCertificadoEmpresa(a.dir.folder(), {c.cnpj, "35", "", pfx, "senha"});
    }
    auto consulta = [&](const char* cnpj, const char* sigla, std::chrono::minutes antes, const char* resultado,
                        std::chrono::minutes proxima) {
        EstadoDFe e;
        e.ultimaConsulta = agora - antes;
        e.proximaConsulta = agora + proxima;
        e.ultimoResultado = resultado;
        GravaEstadoDFe(ArquivoEstadoDFe(a.dir.folder(), cnpj, sigla), e);
    };
    using std::chrono::minutes;
    consulta("11111111000111", "nfe", minutes(28), "138 - Documento localizado", minutes(32));
    consulta("11111111000111", "cte", minutes(28), "137 - Nenhum documento localizado", minutes(32));
    consulta("22222222000122", "nfe", minutes(15),
             "o serviço bloqueou a empresa por uma hora por consumo indevido (656 - Rejeição: Consumo Indevido)", minutes(45));
    consulta("22222222000122", "cte", minutes(75), "137 - Nenhum documento localizado", minutes(-15));
    const std::size_t pedidosAntes = a.dialogos.pedidos.size();
    mostra("pgnCertificados");
    Controle<QTableView>(f, "dbgCertificados")->selectRow(1);
    grava("10-pgnCertificados");

    Controle<QTableView>(f, "dbgCertificados")->selectRow(2);
    a.dialogos.Pasta(QString::fromStdString(a.dir.folder() + "gama.pfx"));
    clica("btnImportaCert");
    texto("edtArqCert", "C:\\CERTIFICADOS\\GAMA INDUSTRIA.pfx");
    texto("edtSenhaCert", "senha123");
    auto* uf = Controle<QComboBox>(f, "cmbUfCert");
    uf->setCurrentIndex(uf->findText(QString::fromUtf8("Minas Gerais (MG)")));
    grava("11-pnlCertificado");
    clica("btnCancelaCert");
    // The file browser was the only dialog of these pictures; the others' count below stays theirs.
    ASSERT_EQ(pedidosAntes + 1, a.dialogos.pedidos.size());
    EXPECT_EQ(setup::TipoDialogo::Arquivo, a.dialogos.pedidos.back().tipo);
    a.dialogos.pedidos.pop_back();
    empresas->Apaga(3);

    mostra("pgnPastas");
    // The pictures' Windows folders are missing here: SALVAR names them and saves them on "Sim".
    a.dialogos.Confirma(true);
    clica("btnSalvar");
    grava("6-pnlFim");
    // The folder browser and that question were the only dialogs: nothing failed on the way.
    ASSERT_EQ(2u, a.dialogos.pedidos.size());
    EXPECT_EQ(setup::TipoDialogo::Pasta, a.dialogos.pedidos[0].tipo);
    EXPECT_EQ(setup::TipoDialogo::Confirmacao, a.dialogos.pedidos[1].tipo);
}

}  // namespace
}  // namespace lumbra::test
