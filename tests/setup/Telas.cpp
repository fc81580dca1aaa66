// Renders the wizard's pages, the folder panel and the final panel to PNG files, so that anyone
// can look at the window without a display. Run by scripts/screenshots.sh (ctest -L screenshots).

#include "setup/AssistenteTeste.h"

#include <QApplication>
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
    Assistente a;
    EscreveLogo(a.dir.path() / "logo.png");
    fs::create_directories(a.dir.path() / "notas");
    setup::TfrmPrincipal& f = a.Abre();

    auto grava = [&](const std::string& nome) {
        QCoreApplication::processEvents();
        const fs::path arquivo = saida / (nome + ".png");
        ASSERT_TRUE(f.grab().save(QString::fromStdString(arquivo.string()), "PNG")) << arquivo;
        EXPECT_GT(fs::file_size(arquivo), 1000u);
    };

    f.edtLogin->setText("contador@escritorio.com.br");
    grava("1-pgnEmail");

    f.Notebook->setCurrentWidget(f.pgnDados);
    f.edtMail->setText("contador@escritorio.com.br");
    f.edtSenha->setText("senha123");
    f.edtIdInstal->setText("ESCRITORIO_PC01_caixa");
    grava("2-pgnDados");

    f.Notebook->setCurrentWidget(f.pgnServidor);
    grava("3-pgnServidor");

    f.Notebook->setCurrentWidget(f.pgnPastas);
    f.cdsEmpresas.Acrescenta("11111111000111", "ALFA SERVICOS CONTABEIS SA");
    f.cdsEmpresas.Acrescenta("22222222000122", "BETA COMERCIO DE ALIMENTOS LTDA");
    f.cdsEmpresas.Acrescenta("33333333000133", "GAMA INDUSTRIA E COMERCIO LTDA");
    f.cdsEmpresas.Edita(0, "C:\\NOTAS\\ALFA\\*.XML", "0");
    f.cdsEmpresas.Edita(2, "C:\\CONTABILIDADE\\GAMA\\*.*", "1");
    f.dbgEmpresas->selectRow(1);
    grava("4-pgnPastas");

    a.dialogos.Pasta(QString::fromStdString(a.dir.folder() + "notas"));
    f.imgLocFileClick();
    grava("5-pnlOpArq");
    f.btnCancelaArqClick();

    f.SalvaDadosCfg();
    grava("6-pnlFim");
}

}  // namespace
}  // namespace lumbra::test
