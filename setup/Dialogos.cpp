#include "setup/Dialogos.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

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

}  // namespace

void Dialogos::SetResponder(Responder responder) { ResponderAtual() = std::move(responder); }

void Dialogos::SetTituloPrograma(const QString& titulo) { Titulo() = titulo; }

QString Dialogos::TituloPrograma() {
    return Titulo().isEmpty() ? QCoreApplication::applicationName() : Titulo();
}

std::unique_ptr<QMessageBox> Dialogos::CriaCaixa(QWidget* parent, TipoDialogo tipo, const QString& texto) {
    auto caixa = std::make_unique<QMessageBox>(parent);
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
    auto caixa = CriaCaixa(parent, pedido.tipo, pedido.texto);
    resposta.confirma = caixa->exec() == QMessageBox::Yes;
    return resposta;
}

void Dialogos::Mensagem(QWidget* parent, const QString& texto) {
    Pergunta(parent, {TipoDialogo::Mensagem, TituloDe(TipoDialogo::Mensagem), texto});
}

bool Dialogos::Confirma(QWidget* parent, const QString& texto) {
    return Pergunta(parent, {TipoDialogo::Confirmacao, TituloDe(TipoDialogo::Confirmacao), texto}).confirma;
}

void Dialogos::Erro(QWidget* parent, const QString& texto) {
    Pergunta(parent, {TipoDialogo::Erro, TituloDe(TipoDialogo::Erro), texto});
}

std::optional<QString> Dialogos::EscolhePasta(QWidget* parent, const QString& titulo, const QString& inicio) {
    return Pergunta(parent, {TipoDialogo::Pasta, titulo, inicio}).pasta;
}

}  // namespace lumbra::setup
