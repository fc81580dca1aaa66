#include "setup/Dialogos.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace lumbra::setup {

namespace {

Dialogos::Responder& ResponderAtual() {
    static Dialogos::Responder responder;
    return responder;
}

QString& Titulo() {
    static QString titulo;
    return titulo;
}

// Titles come through the translator that LanguageControl installs, like the buttons' texts.
QString TituloDe(TipoDialogo tipo) {
    switch (tipo) {
        case TipoDialogo::Confirmacao: return QCoreApplication::translate("QMessageBox", "Confirm");
        case TipoDialogo::Erro: return QCoreApplication::translate("QMessageBox", "Error");
        default: return Dialogos::TituloPrograma();
    }
}

// The window a box is centred on: the caller's, once it is on the screen. Before that (messages of
// the start-up) it has no place yet, and a box over it would open at the screen's corner.
QWidget* DonoDaCaixa(QWidget* parent) {
    QWidget* janela = parent ? parent->window() : nullptr;
    return janela && janela->isVisible() ? janela : nullptr;
}

// Title bars use a larger font than the box's text; room for the icon and the close button.
int LarguraDoTitulo(const QString& titulo, const QFont& fonteCaixa) {
    QFont fonte = QApplication::font("QMdiSubWindowTitleBar");
    fonte.setPointSizeF(std::max(fonte.pointSizeF(), fonteCaixa.pointSizeF() * 1.5));
    fonte.setBold(true);
    return QFontMetrics(fonte).horizontalAdvance(titulo) + 96;
}

}  // namespace

void Dialogos::SetResponder(Responder responder) { ResponderAtual() = std::move(responder); }

void Dialogos::SetTituloPrograma(const QString& titulo) { Titulo() = titulo; }

QString Dialogos::TituloPrograma() {
    return Titulo().isEmpty() ? QCoreApplication::applicationName() : Titulo();
}

std::unique_ptr<QMessageBox> Dialogos::CriaCaixa(QWidget* parent, TipoDialogo tipo, const QString& texto) {
    auto caixa = std::make_unique<QMessageBox>(DonoDaCaixa(parent));
    // A plain box: a title and a close button only.
    caixa->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint);
    caixa->setWindowTitle(TituloDe(tipo));
    caixa->setText(texto);
    caixa->setTextFormat(Qt::PlainText);
    switch (tipo) {
        case TipoDialogo::Confirmacao:
            caixa->setIcon(QMessageBox::Question);
            caixa->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            caixa->setDefaultButton(QMessageBox::Yes);
            break;
        case TipoDialogo::Erro:
            caixa->setIcon(QMessageBox::Critical);
            caixa->setStandardButtons(QMessageBox::Ok);
            break;
        default:
            caixa->setIcon(QMessageBox::NoIcon);
            caixa->setStandardButtons(QMessageBox::Ok);
            break;
    }
    // The box sizes itself by its text; an empty row as wide as the title keeps a short text's box
    // from cutting the title.
    if (auto* grade = qobject_cast<QGridLayout*>(caixa->layout())) {
        grade->addItem(new QSpacerItem(LarguraDoTitulo(caixa->windowTitle(), caixa->font()), 0, QSizePolicy::Minimum,
                                       QSizePolicy::Fixed),
                       grade->rowCount(), 0, 1, grade->columnCount());
    }
    return caixa;
}

RespostaDialogo Dialogos::Pergunta(QWidget* parent, const PedidoDialogo& pedido) {
    if (ResponderAtual()) return ResponderAtual()(pedido);
    RespostaDialogo resposta;
    if (pedido.tipo == TipoDialogo::Pasta) {
        QString pasta = QFileDialog::getExistingDirectory(parent, pedido.titulo, pedido.texto,
                                                          QFileDialog::ShowDirsOnly);
        if (!pasta.isEmpty()) resposta.pasta = pasta;
        return resposta;
    }
    if (pedido.tipo == TipoDialogo::Arquivo) {
        QString arquivo = QFileDialog::getOpenFileName(parent, pedido.titulo, pedido.texto, pedido.filtro);
        if (!arquivo.isEmpty()) resposta.pasta = arquivo;
        return resposta;
    }
    auto caixa = CriaCaixa(parent, pedido.tipo, pedido.texto);
    resposta.confirma = caixa->exec() == QMessageBox::Yes;
    return resposta;
}

void Dialogos::Mensagem(QWidget* parent, const QString& texto) {
    Pergunta(parent, {TipoDialogo::Mensagem, TituloDe(TipoDialogo::Mensagem), texto, QString()});
}

bool Dialogos::Confirma(QWidget* parent, const QString& texto) {
    return Pergunta(parent, {TipoDialogo::Confirmacao, TituloDe(TipoDialogo::Confirmacao), texto, QString()}).confirma;
}

void Dialogos::Erro(QWidget* parent, const QString& texto) {
    Pergunta(parent, {TipoDialogo::Erro, TituloDe(TipoDialogo::Erro), texto, QString()});
}

std::optional<QString> Dialogos::EscolhePasta(QWidget* parent, const QString& titulo, const QString& inicio) {
    return Pergunta(parent, {TipoDialogo::Pasta, titulo, inicio, QString()}).pasta;
}

std::optional<QString> Dialogos::EscolheArquivo(QWidget* parent, const QString& titulo, const QString& inicio,
                                                const QString& filtro) {
    return Pergunta(parent, {TipoDialogo::Arquivo, titulo, inicio, filtro}).pasta;
}

void Dialogos::AbreNavegador(QWidget* parent, const QString& endereco) {
    if (ResponderAtual()) {
        ResponderAtual()({TipoDialogo::Navegador, QString(), endereco, QString()});
        return;
    }
    // The browser opens as a window of its own; with no address taken, the person is told here.
    if (!QDesktopServices::openUrl(QUrl(endereco, QUrl::StrictMode)))
        Mensagem(parent, QString::fromUtf8("Não foi possível abrir o navegador. Abra este endereço nele:\n") + endereco);
}

}  // namespace lumbra::setup
