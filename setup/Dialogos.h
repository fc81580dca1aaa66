#pragma once
// Every message box, confirmation and folder browser of the wizard goes through here, so that a
// test can answer in advance (SetResponder) and no modal dialog ever waits for a person.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;
class QWidget;

namespace lumbra::setup {

enum class TipoDialogo {
    Mensagem,     // plain message: the text and "Ok", titled with the program's name
    Confirmacao,  // "Confirmação" with "Sim" and "Não"
    Erro,         // the standard error box for errors that a handler does not catch
    Pasta,        // the folder browser
    Arquivo,      // the file browser, for a file to open
    Navegador,    // the system's web browser opened at an address (the text)
};

// One call, as a responder sees it.
struct PedidoDialogo {
    TipoDialogo tipo;
    QString titulo;
    QString texto;   // message text, or the starting folder of the browser
    QString filtro;  // the file browser's kinds of file
};

// A responder's answer: `confirma` for a confirmation (true = "Sim"), `pasta` for either browser
// (the folder or the file chosen; none = cancelled); ignored for the other kinds.
struct RespostaDialogo {
    bool confirma = false;
    std::optional<QString> pasta;
};

class Dialogos {
public:
    using Responder = std::function<RespostaDialogo(const PedidoDialogo&)>;

    // While a responder is set, every call goes to it instead of a window. An empty one restores
    // the real dialogs.
    static void SetResponder(Responder responder);

    // The program's name in the titles of plain messages.
    static void SetTituloPrograma(const QString& titulo);
    static QString TituloPrograma();

    static void Mensagem(QWidget* parent, const QString& texto);
    static bool Confirma(QWidget* parent, const QString& texto);
    static void Erro(QWidget* parent, const QString& texto);
    // The platform's folder browser starting at `inicio`; none when cancelled. On Windows the
    // native browser of the newer style, which offers "create folder" and the network shares.
    static std::optional<QString> EscolhePasta(QWidget* parent, const QString& titulo, const QString& inicio);
    // The platform's file browser starting at `inicio` (a folder or a file), showing the files that
    // `filtro` names ("Certificado A1 (*.pfx *.p12)"); the file chosen, none when cancelled.
    static std::optional<QString> EscolheArquivo(QWidget* parent, const QString& titulo, const QString& inicio,
                                                 const QString& filtro);
    // Opens `endereco` in the system's web browser.
    static void AbreNavegador(QWidget* parent, const QString& endereco);

    // The box that Mensagem, Confirma or Erro shows, built but not shown: centred on the window of
    // `parent` once that window is on the screen (on the screen before), with no minimise or
    // maximise button, and wide enough for its title.
    static std::unique_ptr<QMessageBox> CriaCaixa(QWidget* parent, TipoDialogo tipo, const QString& texto);

private:
    static RespostaDialogo Pergunta(QWidget* parent, const PedidoDialogo& pedido);
};

}  // namespace lumbra::setup
