/*
 * Supports GUI tests of a Qt setup window: it answers the window's dialogs from a script, stands
 * in for its server and gives tests direct handles to its controls. A test builds an Assistente,
 * which prepares a temporary folder and the service state, may script the server account and the
 * dialog answers, and then calls Abre to show the form and get its Janela. What the form asks ends
 * up in the recorder's pedidos and in the account's chamadas, while what it writes is read back
 * from the folder. The active dialog recorder is static state, so recorders nest and must be
 * destroyed in reverse order of creation.
 */
#include "setup/AssistenteTeste.h"

#include "common/Error.h"
#include "common/RegistroServicos.h"
#include "common/TextCodec.h"
#include "setup/PaginaPastas.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace lumbra::test {

DialogosGravados* DialogosGravados::atual_ = nullptr;

DialogosGravados::DialogosGravados() : anterior_(atual_) {
    atual_ = this;
    Instala();
}

// Puts the outer recorder's responder back, because the installed one captures this object and
// must not be called once it is gone.
DialogosGravados::~DialogosGravados() {
    atual_ = anterior_;
    if (anterior_) {
        anterior_->Instala();
    } else {
        // With no recorder left, a dialog marks the test as failed but still gets a default
        // answer, so the calling code carries on instead of waiting for a user.
        setup::Dialogos::SetResponder([](const setup::PedidoDialogo& pedido) {
            ADD_FAILURE() << "dialog outside a recorder: " << pedido.texto.toStdString();
            return setup::RespostaDialogo{};
        });
    }
}

void DialogosGravados::Instala() {
    setup::Dialogos::SetResponder([this](const setup::PedidoDialogo& pedido) {
        pedidos.push_back(pedido);
        // Messages and errors are recorded but use up no scripted answer. With one answer queued,
        // an error followed by two questions gets the default, the queued answer, then the default
        // again.
        if (pedido.tipo == setup::TipoDialogo::Mensagem || pedido.tipo == setup::TipoDialogo::Erro) return setup::RespostaDialogo{};
        if (respostas.empty()) return setup::RespostaDialogo{};
        setup::RespostaDialogo resposta = respostas.front();
        respostas.pop_front();
        return resposta;
    });
}

// Empties the record as it reads it, so a second call returns just the dialogs shown since the
// first. Queued answers stay in place.
std::vector<std::string> DialogosGravados::Textos() {
    std::vector<std::string> textos;
    for (const auto& pedido : pedidos) textos.push_back(pedido.texto.toStdString());
    pedidos.clear();
    return textos;
}

void ContaRoteiro::Configura(ConnectionSettings settings) { configuracoes.push_back(std::move(settings)); }

// The call is logged before the throw, so failed attempts also show up in chamadas.
void ContaRoteiro::Conecta() {
    chamadas.push_back("Conecta");
    if (!alcancavel) throw ErroConexao("Servidor fora do alcance");
}

bool ContaRoteiro::EmailCadastrado(const std::string& email) {
    chamadas.push_back("EmailCadastrado " + email);
    return usuarios.count(email) > 0;
}

// An unknown e-mail and a wrong password give the same false. The log line holds the e-mail but
// not the password.
bool ContaRoteiro::SenhaAceita(const std::string& email, const std::string& senha) {
    chamadas.push_back("SenhaAceita " + email);
    const auto usuario = usuarios.find(email);
    return usuario != usuarios.end() && usuario->second == senha;
}

// Known users all get the same list; an unknown e-mail gets an empty one rather than an error.
std::vector<setup::EmpresaDoServidor> ContaRoteiro::Empresas(const std::string& email) {
    chamadas.push_back("Empresas " + email);
    return usuarios.count(email) > 0 ? empresas : std::vector<setup::EmpresaDoServidor>{};
}

void ContaRoteiro::TestaPorta() {
    chamadas.push_back("TestaPorta");
    if (!alcancavel) throw ErroConexao("Servidor fora do alcance");
}

namespace {

// Searches the whole child tree, and both object name and type T must match. A miss is a non-fatal
// test failure that names the control, and the result is then null.
template <class T>
T* Controle(const QWidget& janela, const char* nome) {
    T* w = janela.findChild<T*>(nome);
    if (!w) ADD_FAILURE() << "no control " << nome;
    return w;
}

}  // namespace

// Looks the controls up once, so the form must already have built them. The last two members are
// reached through dbgEmpresas and pgnPastas, which therefore have to be declared before them in
// the class; a model or page of another type throws std::bad_cast.
Janela::Janela(setup::TfrmPrincipal& janela)
    : form(janela),
      Label1(Controle<QLabel>(janela, "Label1")),
      imgClose(Controle<QToolButton>(janela, "imgClose")),
      Notebook(Controle<QStackedWidget>(janela, "Notebook")),
      pgnEmail(Controle<QWidget>(janela, "pgnEmail")),
      pgnDados(Controle<QWidget>(janela, "pgnDados")),
      pgnServidor(Controle<QWidget>(janela, "pgnServidor")),
      pgnPastas(Controle<QWidget>(janela, "pgnPastas")),
      imgLogo1(Controle<QLabel>(janela, "imgLogo1")),
      imgLogo2(Controle<QLabel>(janela, "imgLogo2")),
      imgLogo3(Controle<QLabel>(janela, "imgLogo3")),
      imgLogo4(Controle<QLabel>(janela, "imgLogo4")),
      Label2(Controle<QLabel>(janela, "Label2")),
      Label3(Controle<QLabel>(janela, "Label3")),
      Label4(Controle<QLabel>(janela, "Label4")),
      Label5(Controle<QLabel>(janela, "Label5")),
      edtLogin(Controle<QLineEdit>(janela, "edtLogin")),
      btnEntrar(Controle<QPushButton>(janela, "btnEntrar")),
      pnlFim(Controle<QFrame>(janela, "pnlFim")),
      btnStart(Controle<QPushButton>(janela, "btnStart")),
      btnStop(Controle<QPushButton>(janela, "btnStop")),
      lblStatusServico(Controle<QLabel>(janela, "lblStatusServico")),
      edtMail(Controle<QLineEdit>(janela, "edtMail")),
      edtSenha(Controle<QLineEdit>(janela, "edtSenha")),
      edtSendTime(Controle<QLineEdit>(janela, "edtSendTime")),
      edtSendFiles(Controle<QLineEdit>(janela, "edtSendFiles")),
      edtIdInstal(Controle<QLineEdit>(janela, "edtIdInstal")),
      btnProxDados(Controle<QPushButton>(janela, "btnProxDados")),
      chbEnviaNovos(Controle<QCheckBox>(janela, "chbEnviaNovos")),
      edtServidor(Controle<QLineEdit>(janela, "edtServidor")),
      btnProxSrv(Controle<QPushButton>(janela, "btnProxSrv")),
      btnVoltar3(Controle<QPushButton>(janela, "btnVoltar3")),
      pnlDadosDll(Controle<QFrame>(janela, "pnlDadosDll")),
      rdbmysql4(Controle<QRadioButton>(janela, "rdbmysql4")),
      rdbmysql5(Controle<QRadioButton>(janela, "rdbmysql5")),
      btnSalvar(Controle<QPushButton>(janela, "btnSalvar")),
      btnVoltar4(Controle<QPushButton>(janela, "btnVoltar4")),
      dbgEmpresas(Controle<QTableView>(janela, "dbgEmpresas")),
      imgRefresh(Controle<QToolButton>(janela, "imgRefresh")),
      imgLocFile(Controle<QToolButton>(janela, "imgLocFile")),
      imgDel(Controle<QToolButton>(janela, "imgDel")),
      Label14(Controle<QLabel>(janela, "Label14")),
      pnlOpArq(Controle<QFrame>(janela, "pnlOpArq")),
      edtLocArq(Controle<QLineEdit>(janela, "edtLocArq")),
      btnConfirmaArq(Controle<QPushButton>(janela, "btnConfirmaArq")),
      btnCancelaArq(Controle<QPushButton>(janela, "btnCancelaArq")),
      Panel1(Controle<QFrame>(janela, "Panel1")),
      rdbTpArqTodos(Controle<QRadioButton>(janela, "rdbTpArqTodos")),
      rdbTpArqXml(Controle<QRadioButton>(janela, "rdbTpArqXml")),
      rdbTpArqTxt(Controle<QRadioButton>(janela, "rdbTpArqTxt")),
      rdbTpArqPdf(Controle<QRadioButton>(janela, "rdbTpArqPdf")),
      rdbTpArqOutros(Controle<QRadioButton>(janela, "rdbTpArqOutros")),
      edtTpExt(Controle<QLineEdit>(janela, "edtTpExt")),
      Panel2(Controle<QFrame>(janela, "Panel2")),
      rdbOpArqApagar(Controle<QRadioButton>(janela, "rdbOpArqApagar")),
      rdbOpArqManter(Controle<QRadioButton>(janela, "rdbOpArqManter")),
      cdsEmpresas(dynamic_cast<setup::TabelaEmpresas&>(*dbgEmpresas->model())),
      pPathEnvio(dynamic_cast<setup::PaginaPastas&>(*pgnPastas).pPathEnvio) {}

// Without cfg no configuration file is written, which differs from passing an empty text.
Assistente::Assistente(std::optional<std::string> cfg, ServidorDoTeste servidor) : servidor_(servidor) {
    if (cfg) dir.Write("lumbrasetup.cfg", *cfg);
    servicos.DefineEstado(kNomeServicoCaptura, EstadoServico::Parado);
    if (servidor_ == ServidorDoTeste::Roteiro) {
        roteiro_ = std::make_unique<ContaRoteiro>();
        // Keeps a plain pointer because Abre hands the ownership to the form; the test goes on
        // scripting the account through it.
        conta = roteiro_.get();
    }
}

// Meant for one call per object, since roteiro_ is moved into the form. Files and service states
// the form should find at start must be set before it.
Janela& Assistente::Abre() {
    form = std::make_unique<setup::TfrmPrincipal>(servicos, dir.folder(), info, std::move(roteiro_));
    janela = std::make_unique<Janela>(*form);
    form->show();
    QApplication::setActiveWindow(form.get());
    // Delivers the pending show and activation events before the test looks at the window.
    QCoreApplication::processEvents();
    return *janela;
}

// Cuts at CR LF on the raw bytes and converts each piece afterwards, since conversion to UTF-8 can
// change lengths. For "a\r\nb\r\n" the cuts fall at 1 and 4, start goes 0, 3, 6, and two lines
// come back. An empty file gives no lines.
std::vector<std::string> Assistente::Instrucoes() const {
    std::string bytes = TempDir::Read(dir.path() / "LMPub.dat");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find("\r\n", start);
        // An unterminated last line fails the test and is left out of the result.
        if (end == std::string::npos) {
            ADD_FAILURE() << "LMPub.dat ends without CR LF";
            break;
        }
        lines.push_back(Cp1252ToUtf8(bytes.substr(start, end - start)));
        start = end + 2;
    }
    return lines;
}

std::string Assistente::Arquivo(const std::string& name) const { return TempDir::Read(dir.path() / name); }

// Asks for the window's own focus widget, which Qt tracks even while the window is inactive.
// Without one the name is empty.
std::string Foco(const QWidget& janela) {
    QWidget* foco = janela.focusWidget();
    return foco ? foco->objectName().toStdString() : std::string();
}

std::string Foco(const Janela& janela) { return Foco(janela.form); }

std::string Pagina(const Janela& janela) { return janela.Notebook->currentWidget()->objectName().toStdString(); }

}  // namespace lumbra::test
