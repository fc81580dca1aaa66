#include "setup/uLumbraSetup.h"

#include "common/AcessoUsuario.h"
#include "common/ElementoRegistro.h"
#include "common/Error.h"
#include "common/FileNames.h"
#include "common/LMPubTemplates.h"
#include "common/ProgramFiles.h"
#include "common/Rotinas.h"
#include "common/SrvReadDat.h"
#include "common/TextCodec.h"
#include "common/platform/AtomicFile.h"
#include "common/platform/SecretStore.h"
#include "common/platform/Separadores.h"
#include "setup/Aparencia.h"
#include "setup/ConfigAssistente.h"
#include "setup/Dialogos.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QValidator>

#include <sodium.h>

#include <filesystem>
#include <memory>
#include <utility>

namespace lumbra::setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kArquivoLogo = "logo.png";
constexpr const char* kTextoFinal = "Obrigado por usar o melhor e mais seguro sistema de envio de arquivos.";
constexpr const char* kServidorNaoResponde =
    "Servidor não responde, tente novamente... Verifique sua conexão a internet ou faça o Teste da porta 3306";

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// Turns what is typed into lower case as it is typed.
class ValidadorMinusculas : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        input = input.toLower();
        return Acceptable;
    }
};

// Shows the hourglass while it lives.
class CursorEspera {
public:
    CursorEspera() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CursorEspera() { QApplication::restoreOverrideCursor(); }
    CursorEspera(const CursorEspera&) = delete;
    CursorEspera& operator=(const CursorEspera&) = delete;
};

// A typed password is wiped from the copies the wizard makes of it.
class SenhaDigitada {
public:
    explicit SenhaDigitada(const QString& text) : senha_(S(text)) {}
    ~SenhaDigitada() { sodium_memzero(senha_.data(), senha_.size()); }
    SenhaDigitada(const SenhaDigitada&) = delete;
    SenhaDigitada& operator=(const SenhaDigitada&) = delete;
    const std::string& get() const { return senha_; }

private:
    std::string senha_;
};

bool EhSeparador(QChar c) { return EhSeparadorPasta(c.toLatin1()); }

QString ComSeparador(const QString& pasta) {
    if (!pasta.isEmpty() && EhSeparador(pasta.back())) return pasta;
    return pasta + QChar::fromLatin1(SeparadorPasta());
}

// A quote would end the folder's quoted field early and a "|" would split it for other readers:
// such a folder cannot stand inside a publicar line.
bool CabeNaLinha(const QString& pasta) { return !pasta.contains('"') && !pasta.contains('|'); }

const QString& TextoPastaInvalida() {
    static const QString texto = QString::fromUtf8(
        "A pasta escolhida contém aspas (\") ou barra vertical (|), que não podem ser gravadas em LMPub.dat.  "
        "Renomeie a pasta ou escolha outra.");
    return texto;
}

// The folder as it exists on the disk, its names matched without case, or none when it does not
// exist. Folders read back from LMPub.dat come in capitals; on a system whose names keep their
// case, this finds the folder's real spelling so that the line written names it.
std::optional<fs::path> PastaExistente(const fs::path& pasta) {
    std::error_code ec;
    if (fs::is_directory(pasta, ec)) return pasta;
    fs::path atual = pasta.root_path();
    if (atual.empty()) return std::nullopt;
    for (const fs::path& parte : pasta.relative_path()) {
        if (parte.empty()) continue;
        atual = ResolveNoCase(atual, parte.string());
        if (!fs::is_directory(atual, ec)) return std::nullopt;
    }
    return atual;
}

// Checks or clears a radio button from code; a checked button of a group cannot be cleared
// otherwise.
void DefineMarcado(QRadioButton* radio, bool marcado) {
    const bool exclusivo = radio->autoExclusive();
    radio->setAutoExclusive(false);
    radio->setChecked(marcado);
    radio->setAutoExclusive(exclusivo);
}

QLabel* Rotulo(QWidget* pai, const char* nome, const QString& texto, int x, int y, int w = -1, int h = -1) {
    auto* label = new QLabel(texto, pai);
    label->setObjectName(nome);
    if (w < 0) {
        label->adjustSize();
        label->move(x, y);
    } else {
        label->setGeometry(x, y, w, h);
    }
    return label;
}

QLineEdit* Campo(QWidget* pai, const char* nome, int x, int y, int w, int h = 24) {
    auto* edit = new QLineEdit(pai);
    edit->setObjectName(nome);
    edit->setGeometry(x, y, w, h);
    return edit;
}

QPushButton* Botao(QWidget* pai, const char* nome, const QString& texto, int x, int y, int w = 110, int h = 30) {
    auto* botao = new QPushButton(texto, pai);
    botao->setObjectName(nome);
    botao->setGeometry(x, y, w, h);
    botao->setAutoDefault(false);
    botao->setDefault(false);
    botao->setCursor(Qt::PointingHandCursor);
    return botao;
}

QRadioButton* Radio(QWidget* pai, const char* nome, const QString& texto, int x, int y, int w) {
    auto* radio = new QRadioButton(texto, pai);
    radio->setObjectName(nome);
    radio->setGeometry(x, y, w, 22);
    return radio;
}

QToolButton* BotaoFigura(QWidget* pai, const char* nome, Figura figura, const QString& dica, int x, int y, int lado) {
    auto* botao = new QToolButton(pai);
    botao->setObjectName(nome);
    botao->setGeometry(x, y, lado, lado);
    botao->setIcon(QIcon(DesenhaFigura(figura, lado * 2)));
    botao->setIconSize(QSize(lado - 4, lado - 4));
    botao->setToolTip(dica);
    botao->setCursor(Qt::PointingHandCursor);
    botao->setFocusPolicy(Qt::NoFocus);
    botao->setAutoRaise(true);
    return botao;
}

QLabel* Logo(QWidget* pai, const char* nome, int x, int y, int w, int h, bool esticado) {
    auto* logo = new QLabel(pai);
    logo->setObjectName(nome);
    logo->setGeometry(x, y, w, h);
    logo->setScaledContents(esticado);
    logo->setAlignment(Qt::AlignCenter);
    return logo;
}

}  // namespace

TfrmPrincipal::TfrmPrincipal(ServiceManager& servicos, std::string pathExe, IdentificacaoComputador info,
                             QWidget* parent)
    : QWidget(parent),
      pPathExe(std::move(pathExe)),
      qryAux(DBSped),
      servico_(servicos),
      info_(std::move(info)) {
    MontaJanela();
    Liga();
    Executa([this] { FormCreate(); });
}

TfrmPrincipal::~TfrmPrincipal() {
    // The grid goes before the table it shows, and no filter of this window outlives its fields.
    areaGrade_->removeEventFilter(this);
    for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->removeEventFilter(this);
    delete dbgEmpresas;
}

// ---------------------------------------------------------------- the window

void TfrmPrincipal::MontaJanela() {
    setObjectName("TfrmPrincipal");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(Dialogos::TituloPrograma());
    setFixedSize(718, 535);
    QFont fonte("Tahoma", 8);
#ifndef _WIN32
    // Where Tahoma is missing (most Linux systems), a condensed face of about its width keeps the
    // grid's columns, sized for Tahoma, readable. Windows always has Tahoma.
    if (QFontInfo(fonte).family().compare("Tahoma", Qt::CaseInsensitive) != 0) {
        fonte.setFamily("DejaVu Sans");
        fonte.setStretch(QFont::Condensed);
    }
#endif
    setFont(fonte);
    setAutoFillBackground(true);
    QPalette branco = palette();
    branco.setColor(QPalette::Window, Qt::white);
    setPalette(branco);
    setStyleSheet(EstiloPlano());

    auto* fundo = new QFrame(this);
    fundo->setObjectName("pnlFundo");
    fundo->setGeometry(0, 0, 718, 535);

    Label1 = Rotulo(fundo, "Label1", "...", 10, 4, 660, 32);
    QFont titulo("Verdana", 18);
    titulo.setUnderline(true);
    titulo.setStyleStrategy(QFont::PreferAntialias);
    Label1->setFont(titulo);

    imgClose = BotaoFigura(fundo, "imgClose", Figura::Fechar, QString(), 683, 4, 30);

    Notebook = new QStackedWidget(fundo);
    Notebook->setObjectName("Notebook");
    Notebook->setGeometry(1, 37, 716, 497);
    pgnEmail = MontaPaginaEmail();
    pgnDados = MontaPaginaDados();
    pgnServidor = MontaPaginaServidor();
    pgnPastas = MontaPaginaPastas();
    for (QWidget* pagina : {pgnEmail, pgnDados, pgnServidor, pgnPastas}) Notebook->addWidget(pagina);
    Notebook->setCurrentWidget(pgnEmail);

    // The pages inside the stacked widget do not take the window's font by themselves.
    for (QWidget* w : findChildren<QWidget*>()) {
        if (!w->testAttribute(Qt::WA_SetFont)) w->setFont(fonte);
    }
    // Set last, so that the field takes the "#" echo from its own style when it is built.
    auto* estiloSenha = new EstiloSenha;
    estiloSenha->setParent(this);
    edtSenha->setStyle(estiloSenha);
    for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->installEventFilter(this);
    // A double-click anywhere on the grid, also on an empty one, chooses the folder.
    areaGrade_ = dbgEmpresas->viewport();
    areaGrade_->installEventFilter(this);
}

QWidget* TfrmPrincipal::MontaPaginaEmail() {
    auto* pagina = new QWidget(Notebook);
    pagina->setObjectName("pgnEmail");
    imgLogo1 = Logo(pagina, "imgLogo1", 7, 6, 702, 229, false);

    Label2 = Rotulo(pagina, "Label2",
                    QString::fromUtf8("Envie seus arquivos em segurança para a Contabilidade apenas salvando eles na "
                                      "pasta em que você configurou.  Nada de operar sistemas e apertar botões..."),
                    40, 244, 636, 64);
    Label2->setFont(QFont("Arial", 12));
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    Label3 = Rotulo(pagina, "Label3", "Informe seu e-mail", 178, 370, 250, 18);
    QFont negrito = font();
    negrito.setPointSize(9);
    negrito.setBold(true);
    Label3->setFont(negrito);
    edtLogin = Campo(pagina, "edtLogin", 178, 390, 250, 28);
    edtLogin->setValidator(new ValidadorMinusculas(edtLogin));
    QFont entrada = font();
    entrada.setPointSize(10);
    edtLogin->setFont(entrada);
    btnEntrar = Botao(pagina, "btnEntrar", "ENTRAR", 436, 389, 100, 30);

    Label4 = Rotulo(pagina, "Label4",
                    QString::fromUtf8("* A Porta 3306 do seu firewall / roteador deve estar aberta para que o sistema "
                                      "possa se comunicar com nossos servidores"),
                    40, 432, 636, 30);
    Label4->setWordWrap(true);
    Label4->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label5 = new RotuloClicavel("Fazer o Teste", pagina);
    Label5->setObjectName("Label5");
    Label5->setGeometry(298, 464, 120, 18);
    Label5->setAlignment(Qt::AlignCenter);
    QFont link = font();
    link.setUnderline(true);
    Label5->setFont(link);
    Label5->setCursor(Qt::PointingHandCursor);

    pnlFim = new QFrame(pagina);
    pnlFim->setObjectName("pnlFim");
    pnlFim->setGeometry(0, 497 - 140, 716, 140);
    btnStart = Botao(pnlFim, "btnStart", QString::fromUtf8("INICIAR SERVIÇO"), 183, 24, 170, 36);
    btnStop = Botao(pnlFim, "btnStop", QString::fromUtf8("PARAR SERVIÇO"), 363, 24, 170, 36);
    btnStop->setEnabled(false);
    lblStatusServico = Rotulo(pnlFim, "lblStatusServico", "...", 20, 76, 676, 22);
    lblStatusServico->setAlignment(Qt::AlignCenter);
    QFont status = font();
    status.setPointSize(10);
    lblStatusServico->setFont(status);
    pnlFim->hide();
    return pagina;
}

QWidget* TfrmPrincipal::MontaPaginaDados() {
    auto* pagina = new QWidget(Notebook);
    pagina->setObjectName("pgnDados");
    imgLogo2 = Logo(pagina, "imgLogo2", 155, 6, 405, 155, true);

    const int xr = 150, xc = 265;
    Rotulo(pagina, "Label6", "Email", xr, 178);
    edtMail = Campo(pagina, "edtMail", xc, 174, 300);
    edtMail->setEnabled(false);
    edtMail->setValidator(new ValidadorMinusculas(edtMail));
    Rotulo(pagina, "Label7", "Senha", xr, 208);
    edtSenha = Campo(pagina, "edtSenha", xc, 204, 160);
    edtSenha->setEchoMode(QLineEdit::Password);
    Rotulo(pagina, "Label8", "Enviar a cada", xr, 238);
    edtSendTime = Campo(pagina, "edtSendTime", xc, 234, 60);
    edtSendTime->setText("60");
    Rotulo(pagina, "Label19", "segundos", xc + 68, 238);
    Rotulo(pagina, "Label9", "Enviar lotes de", xr, 268);
    edtSendFiles = Campo(pagina, "edtSendFiles", xc, 264, 60);
    edtSendFiles->setText("25");
    Rotulo(pagina, "Label20", "arquivos por vez", xc + 68, 268);
    Rotulo(pagina, "Label10", QString::fromUtf8("ID Instalação"), xr, 298);
    edtIdInstal = Campo(pagina, "edtIdInstal", xc, 294, 300);
    btnProxDados = Botao(pagina, "btnProxDados", "PROXIMO", 455, 440, 110, 32);
    chbEnviaNovos = new QCheckBox("Enviar apenas os novos arquivos", pagina);
    chbEnviaNovos->setObjectName("chbEnviaNovos");
    chbEnviaNovos->setGeometry(xr, 336, 415, 22);
    chbEnviaNovos->setChecked(true);
    auto* nota = Rotulo(pagina, "Label17",
                        QString::fromUtf8("* Se marcar a opção, o sistema não vai enviar os arquivos que já estão na "
                                          "pasta.  Enviará apenas os que forem gerados a partir de agora."),
                        xr, 360, 415, 54);
    nota->setWordWrap(true);
    nota->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return pagina;
}

QWidget* TfrmPrincipal::MontaPaginaServidor() {
    auto* pagina = new QWidget(Notebook);
    pagina->setObjectName("pgnServidor");
    imgLogo4 = Logo(pagina, "imgLogo4", 155, 6, 405, 155, true);

    Rotulo(pagina, "Label11", QString::fromUtf8("Endereço IP ou Nome do Servidor"), 150, 182);
    edtServidor = Campo(pagina, "edtServidor", 150, 200, 415);
    btnProxSrv = Botao(pagina, "btnProxSrv", "PROXIMO", 455, 440, 110, 32);
    btnVoltar3 = Botao(pagina, "btnVoltar3", "VOLTAR", 150, 440, 110, 32);

    pnlDadosDll = new QFrame(pagina);
    pnlDadosDll->setObjectName("pnlDadosDll");
    pnlDadosDll->setGeometry(150, 240, 415, 80);
    Rotulo(pnlDadosDll, "Label13", QString::fromUtf8("Versão BD:"), 0, 12);
    rdbmysql4 = Radio(pnlDadosDll, "rdbmysql4", "mySql 4", 90, 9, 100);
    rdbmysql5 = Radio(pnlDadosDll, "rdbmysql5", "mySql 5", 200, 9, 100);
    Rotulo(pnlDadosDll, "Label12", QString::fromUtf8("* Se você não souber a Versão do BD, mantenha mySql 4"), 0, 46);
    return pagina;
}

QWidget* TfrmPrincipal::MontaPaginaPastas() {
    auto* pagina = new QWidget(Notebook);
    pagina->setObjectName("pgnPastas");
    imgLogo3 = Logo(pagina, "imgLogo3", 155, 6, 405, 155, true);

    btnSalvar = Botao(pagina, "btnSalvar", "SALVAR", 598, 455, 110, 32);

    dbgEmpresas = new QTableView(pagina);
    dbgEmpresas->setObjectName("dbgEmpresas");
    dbgEmpresas->setGeometry(8, 198, 700, 206);
    dbgEmpresas->setModel(&cdsEmpresas);
    dbgEmpresas->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgEmpresas->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgEmpresas->setSelectionMode(QAbstractItemView::SingleSelection);
    dbgEmpresas->verticalHeader()->hide();
    dbgEmpresas->verticalHeader()->setMinimumSectionSize(17);
    dbgEmpresas->verticalHeader()->setDefaultSectionSize(17);
    dbgEmpresas->horizontalHeader()->setFixedHeight(19);
    dbgEmpresas->horizontalHeader()->setHighlightSections(false);
    dbgEmpresas->horizontalHeader()->setSectionsClickable(false);
    dbgEmpresas->setColumnWidth(0, 92);
    dbgEmpresas->setColumnWidth(1, 155);
    dbgEmpresas->setColumnWidth(2, 324);
    dbgEmpresas->setColumnWidth(3, 64);
    dbgEmpresas->setWordWrap(false);

    btnVoltar4 = Botao(pagina, "btnVoltar4", "VOLTAR", 8, 455, 110, 32);
    imgRefresh = BotaoFigura(pagina, "imgRefresh", Figura::Atualizar, QString::fromUtf8("Atualizar relação de empresas..."),
                             614, 166, 28);
    imgLocFile = BotaoFigura(pagina, "imgLocFile", Figura::Localizar, "Localizar pasta...", 646, 166, 28);
    imgDel = BotaoFigura(pagina, "imgDel", Figura::Apagar, "Apagar empresa...", 678, 166, 28);
    Label14 = Rotulo(pagina, "Label14",
                     QString::fromUtf8("ATENÇÃO: Somente serão consideradas as empresas em que for informado a pasta de "
                                       "leitura dos arquivos"),
                     8, 410, 700, 36);
    Label14->setWordWrap(true);
    Label14->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    MontaPainelOpcoes(pagina);
    return pagina;
}

void TfrmPrincipal::MontaPainelOpcoes(QWidget* pagina) {
    pnlOpArq = new QFrame(pagina);
    pnlOpArq->setObjectName("pnlOpArq");
    pnlOpArq->setGeometry(8, 164, 700, 328);

    Rotulo(pnlOpArq, "Label16", QString::fromUtf8("Localização dos arquivos"), 18, 26);
    edtLocArq = Campo(pnlOpArq, "edtLocArq", 18, 46, 432, 26);
    btnConfirmaArq = Botao(pnlOpArq, "btnConfirmaArq", "CONFIRMAR", 460, 44, 108, 30);
    btnCancelaArq = Botao(pnlOpArq, "btnCancelaArq", "CANCELAR", 574, 44, 108, 30);

    QFont titulo = font();
    titulo.setBold(true);
    titulo.setUnderline(true);
    // Blanks carry the underline across the panel.
    auto sublinhaAteOFim = [&titulo](QLabel* label) {
        label->setFont(titulo);
        const QFontMetrics medidas(titulo);
        QString texto = label->text();
        while (medidas.horizontalAdvance(texto + ' ') < label->width()) texto += ' ';
        label->setText(texto);
    };
    sublinhaAteOFim(Rotulo(pnlOpArq, "Label15", "Selecione o tipo de arquivo a ser enviado", 18, 110, 664, 18));

    Panel1 = new PainelClicavel(pnlOpArq);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(18, 134, 664, 44);
    rdbTpArqTodos = Radio(Panel1, "rdbTpArqTodos", "Todos da pasta", 6, 11, 120);
    rdbTpArqXml = Radio(Panel1, "rdbTpArqXml", "Apenas XML", 134, 11, 100);
    rdbTpArqTxt = Radio(Panel1, "rdbTpArqTxt", "Apenas TXT", 242, 11, 100);
    rdbTpArqPdf = Radio(Panel1, "rdbTpArqPdf", "Apenas PDF", 350, 11, 100);
    rdbTpArqOutros = Radio(Panel1, "rdbTpArqOutros", "Outros", 458, 11, 70);
    edtTpExt = Campo(Panel1, "edtTpExt", 532, 10, 80, 24);
    edtTpExt->setEnabled(false);

    sublinhaAteOFim(Rotulo(pnlOpArq, "Label18", QString::fromUtf8("O que deseja fazer com o arquivo após o envio ?"), 18,
                           214, 664, 18));

    Panel2 = new PainelClicavel(pnlOpArq);
    Panel2->setObjectName("Panel2");
    Panel2->setGeometry(18, 238, 664, 44);
    rdbOpArqApagar = Radio(Panel2, "rdbOpArqApagar", "Apagar o arquivo da pasta", 6, 11, 220);
    rdbOpArqManter = Radio(Panel2, "rdbOpArqManter", "Manter na pasta", 242, 11, 160);
    rdbOpArqManter->setChecked(true);
    pnlOpArq->hide();
}

void TfrmPrincipal::Liga() {
    auto liga = [this](auto* emissor, auto sinal, void (TfrmPrincipal::*handler)()) {
        connect(emissor, sinal, this, [this, handler] { Executa([this, handler] { (this->*handler)(); }); });
    };
    liga(imgClose, &QToolButton::clicked, &TfrmPrincipal::imgCloseClick);
    liga(btnEntrar, &QPushButton::clicked, &TfrmPrincipal::btnEntrarClick);
    liga(btnProxDados, &QPushButton::clicked, &TfrmPrincipal::btnProxDadosClick);
    liga(btnProxSrv, &QPushButton::clicked, &TfrmPrincipal::btnProxSrvClick);
    liga(btnVoltar3, &QPushButton::clicked, &TfrmPrincipal::btnVoltar3Click);
    liga(btnVoltar4, &QPushButton::clicked, &TfrmPrincipal::btnVoltar4Click);
    liga(imgRefresh, &QToolButton::clicked, &TfrmPrincipal::imgRefreshClick);
    liga(imgLocFile, &QToolButton::clicked, &TfrmPrincipal::imgLocFileClick);
    liga(imgDel, &QToolButton::clicked, &TfrmPrincipal::imgDelClick);
    liga(btnConfirmaArq, &QPushButton::clicked, &TfrmPrincipal::btnConfirmaArqClick);
    liga(btnCancelaArq, &QPushButton::clicked, &TfrmPrincipal::btnCancelaArqClick);
    liga(btnSalvar, &QPushButton::clicked, &TfrmPrincipal::btnSalvarClick);
    liga(btnStart, &QPushButton::clicked, &TfrmPrincipal::btnStartClick);
    liga(btnStop, &QPushButton::clicked, &TfrmPrincipal::btnStopClick);
    for (QRadioButton* radio : {rdbTpArqTodos, rdbTpArqXml, rdbTpArqTxt, rdbTpArqPdf, rdbTpArqOutros})
        liga(radio, &QRadioButton::clicked, &TfrmPrincipal::Panel1Click);
    for (QRadioButton* radio : {rdbOpArqApagar, rdbOpArqManter}) liga(radio, &QRadioButton::clicked, &TfrmPrincipal::Panel2Click);
    Label5->aoClicar = [this] { Executa([this] { Label5Click(); }); };
    Panel1->aoClicar = [this] { Executa([this] { Panel1Click(); }); };
    Panel2->aoClicar = [this] { Executa([this] { Panel2Click(); }); };
}

void TfrmPrincipal::Executa(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        Dialogos::Erro(this, QString::fromUtf8(e.what()));
    }
}

bool TfrmPrincipal::eventFilter(QObject* watched, QEvent* event) {
    if (watched == areaGrade_ && event->type() == QEvent::MouseButtonDblClick) {
        Executa([this] { imgLocFileClick(); });
        return true;
    }
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto* tecla = static_cast<QKeyEvent*>(event);
    const int key = tecla->key();
    if (tecla->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        // Keyboard shortcuts (paste) put no digit into the numeric fields either.
        return (edit == edtSendTime || edit == edtSendFiles) && !tecla->text().isEmpty();
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down || key == Qt::Key_Escape ||
        key == Qt::Key_Up) {
        const bool proximo = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down;
        QWidget* alvo = edit;
        do {
            alvo = proximo ? alvo->nextInFocusChain() : alvo->previousInFocusChain();
        } while (alvo != edit && !(alvo->isVisible() && alvo->isEnabled() && (alvo->focusPolicy() & Qt::TabFocus)));
        alvo->setFocus(proximo ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    if (edit == edtSendTime || edit == edtSendFiles) {
        // Only digits and backspace are typed; the keys that type nothing (arrows, delete) pass.
        const QString texto = tecla->text();
        if (key == Qt::Key_Backspace || key == Qt::Key_Delete || texto.isEmpty()) return false;
        const QChar c = texto.at(0);
        return !(c >= '0' && c <= '9');
    }
    return false;
}

// ---------------------------------------------------------------- start-up

void TfrmPrincipal::FormCreate() {
    const fs::path cfg = ResolveNoCase(pPathExe, kArquivoConfigAssistente);
    if (!fs::exists(cfg)) {
        Dialogos::Mensagem(this, QString::fromUtf8("Falta o arquivo lumbrasetup.cfg.  Sem este arquivo o sistema não "
                                                   "pode ser iniciado"));
        edtLogin->setEnabled(false);
        btnEntrar->setEnabled(false);
        return;
    }
    {
        const ConfigAssistente pArqIni = LeConfigAssistente(cfg);
        pServidor = pArqIni.servidor;
        pDriverBD = pArqIni.driverBD;
        pLibBD = pArqIni.libBD;
        pNmSistema = pArqIni.nmSistema;
        pShowDll = pArqIni.showDll;
    }
    Label1->setText("Configurar o " + Q(pNmSistema).trimmed() + " para seu computador");
    if (pServidor.empty() || pDriverBD.empty() || pLibBD.empty()) {
        Dialogos::Mensagem(this, QString::fromUtf8("Faltam dados de configuração em lumbrasetup.cfg.  Sistema não "
                                                   "poderá ser usado"));
        edtLogin->setEnabled(false);
        btnEntrar->setEnabled(false);
        return;
    }
    cdsEmpresas.Recria();
    LeDados("cfg");
    ConfiguraConexao();

    const fs::path logo = ResolveNoCase(pPathExe, kArquivoLogo);
    QPixmap figura;
    // A logo.png that is no picture leaves the places empty, like a missing one.
    if (fs::exists(logo) && figura.load(QString::fromStdString(logo.string()))) {
        for (QLabel* lugar : {imgLogo1, imgLogo2, imgLogo3, imgLogo4}) lugar->setPixmap(figura);
    }
    MostraPagina(pgnEmail);
}

void TfrmPrincipal::ConfiguraConexao() {
    // The account is the installation's, the same that the service uses (LMInstall.cfg).
    instalacao_ = CarregaInstallSettings(pPathExe);
    ConnectionSettings settings = ConexaoDaInstalacao(instalacao_, pServidor, "sped0000");
    settings.protocol = pDriverBD;
    settings.library = pLibBD;
    DBSped.SetSettings(std::move(settings));
}

// ---------------------------------------------------------------- pages

void TfrmPrincipal::MostraPagina(QWidget* pagina) { Notebook->setCurrentWidget(pagina); }

QString TfrmPrincipal::IdInstalacao() const { return Q(IdInstalacaoPadrao(info_)); }

void TfrmPrincipal::PreencheCampos() {
    if (edtSendFiles->text().isEmpty()) edtSendFiles->setText("25");
    if (edtSendTime->text().isEmpty()) edtSendTime->setText("60");
    if (edtIdInstal->text().isEmpty()) edtIdInstal->setText(IdInstalacao());
}

void TfrmPrincipal::VaiParaServidorOuPastas() {
    if (pShowDll != "0") {
        MostraPagina(pgnServidor);
        edtServidor->setFocus();
    } else {
        MostraPagina(pgnPastas);
        dbgEmpresas->setFocus();
    }
}

void TfrmPrincipal::imgCloseClick() { close(); }

void TfrmPrincipal::btnProxDadosClick() {
    if (edtSenha->text().isEmpty()) {
        Dialogos::Mensagem(this, "Informe a senha");
        edtSenha->setFocus();
        return;
    }
    if (!SenhaAceita()) {
        edtSenha->setFocus();
        return;
    }
    PreencheCampos();
    VaiParaServidorOuPastas();
}

void TfrmPrincipal::btnProxSrvClick() {
    if (edtServidor->text().isEmpty()) {
        Dialogos::Mensagem(this, "Informe o servidor");
        edtServidor->setFocus();
        return;
    }
    PreencheCampos();
    MostraPagina(pgnPastas);
    dbgEmpresas->setFocus();
}

void TfrmPrincipal::btnVoltar3Click() { MostraPagina(pgnDados); }

void TfrmPrincipal::btnVoltar4Click() {
    if (pShowDll != "0") {
        MostraPagina(pgnServidor);
        edtServidor->setFocus();
    } else {
        MostraPagina(pgnDados);
    }
}

void TfrmPrincipal::Label5Click() {
    try {
        DBSped.Connect();
        DBSped.Ping();
        DBSped.Disconnect();
    } catch (const std::exception&) {
        DBSped.Disconnect();
        Dialogos::Mensagem(this, QString::fromUtf8("Não foi possível encontrar o servidor.  Verifique se a porta 3306 "
                                                   "está aberta em seu firewall/roteador !"));
        return;
    }
    Dialogos::Mensagem(this, "Servidor encontrado.  Porta 3306 habilitada para uso");
}

// ---------------------------------------------------------------- sign-in and companies

void TfrmPrincipal::btnEntrarClick() {
    {
        CursorEspera ampulheta;
        bool aberto = false;
        try {
            DBSped.Connect();
            aberto = true;
        } catch (const std::exception&) {
            Dialogos::Mensagem(this, QString::fromUtf8(kServidorNaoResponde));
        }
        if (aberto) {
            qryAux.SetSQL({"select * from login where email=:var0"});
            qryAux.BindText(0, S(edtLogin->text()));
            qryAux.Open();
            if (qryAux.RecordCount() == 0) {
                qryAux.Close();
                Dialogos::Mensagem(this, QString::fromUtf8("Email informado não foi localizado, verifique !!!"));
                edtLogin->setFocus();
                return;
            }
            qryAux.Close();
            CarregaEmpresas();
            LeDados("publicar");
            MostraPagina(pgnDados);
            edtMail->setText(edtLogin->text());
            if (edtIdInstal->text().isEmpty()) edtIdInstal->setText(IdInstalacao());
            edtSenha->setFocus();
        }
    }
    ParaServicoParaReconfigurar();
}

void TfrmPrincipal::ParaServicoParaReconfigurar() {
    if (servico_.ServiceGetStatus("", kNomeServicoCaptura) != EstadoServico::Rodando) return;
    pnlFim->show();
    pnlFim->raise();
    lblStatusServico->setText(QString::fromUtf8("Parando o serviço para reconfigurar o sistema, aguarde..."));
    QCoreApplication::processEvents();
    if (!servico_.ServiceStop("", kNomeServicoCaptura)) {
        lblStatusServico->setText(QString::fromUtf8(
            "Não foi possível parar o serviço, ao final pare e inicie para efetivar as alterações..."));
    }
    pnlFim->hide();
}

bool TfrmPrincipal::SenhaAceita() {
    CursorEspera ampulheta;
    try {
        DBSped.Connect();
    } catch (const std::exception&) {
        Dialogos::Mensagem(this, QString::fromUtf8(kServidorNaoResponde));
        return false;
    }
    const SenhaDigitada senha(edtSenha->text());
    if (UsuarioAutorizado(qryAux, S(edtMail->text()), senha.get())) return true;
    Dialogos::Mensagem(this, QString::fromUtf8("Email ou senha não conferem, verifique !!!"));
    return false;
}

void TfrmPrincipal::CarregaEmpresas() {
    cdsEmpresas.Recria();
    qryAux.SetSQL({"select cad_empresas.cnpj,cad_empresas.razaosocial", "from login,cad_acessos,cad_empresas",
                   "where login.email=:var0", "and login.cpfuser=cad_acessos.cnpj",
                   "and cad_acessos.idempresa=cad_empresas.id", "order by cad_empresas.razaosocial"});
    qryAux.BindText(0, S(edtLogin->text()));
    qryAux.Open();
    for (; !qryAux.Eof(); qryAux.Next()) {
        cdsEmpresas.Acrescenta(Q(qryAux.FieldAsText("cnpj")), Q(qryAux.FieldAsText("razaosocial")));
    }
    qryAux.Close();
    LeDados("publicar");
    if (cdsEmpresas.Count() > 0) dbgEmpresas->selectRow(0);
}

void TfrmPrincipal::imgRefreshClick() {
    if (Dialogos::Confirma(this, "Recarregar as empresas pode apagar o caminho especificado. Confirma ?")) CarregaEmpresas();
}

void TfrmPrincipal::imgDelClick() {
    if (!Dialogos::Confirma(this, "Deseja excluir a empresa selecionada ?")) return;
    const int row = dbgEmpresas->currentIndex().isValid() ? dbgEmpresas->currentIndex().row() : 0;
    cdsEmpresas.Apaga(row);
}

// ---------------------------------------------------------------- folder options

void TfrmPrincipal::MarcaPorCodigo(QRadioButton* radio) {
    radio->setChecked(true);
    // As a click would: the handler of the radio group runs.
    if (radio->parentWidget() == Panel1) Panel1Click();
    if (radio->parentWidget() == Panel2) Panel2Click();
}

void TfrmPrincipal::imgLocFileClick() {
    if (cdsEmpresas.Count() == 0) {
        Dialogos::Mensagem(this, "Nenhuma empresa selecionada para configurar a pasta");
        dbgEmpresas->setFocus();
        return;
    }
    const std::optional<QString> pasta = Dialogos::EscolhePasta(this, "Selecione a pasta", Q(pPathEnvio));
    if (!pasta) return;
    pPathEnvio = S(QDir::toNativeSeparators(*pasta));
    edtLocArq->setText(Q(pPathEnvio));
    MarcaPorCodigo(rdbTpArqXml);
    MarcaPorCodigo(rdbOpArqManter);
    edtTpExt->clear();
    pnlOpArq->show();
    pnlOpArq->raise();
    edtLocArq->setFocus();
}

void TfrmPrincipal::Panel1Click() { edtTpExt->setEnabled(rdbTpArqOutros->isChecked()); }

void TfrmPrincipal::Panel2Click() {
    if (!rdbOpArqApagar->isChecked()) return;
    Dialogos::Mensagem(this, QString::fromUtf8(
                                 "ATENÇÃO:  Ao selecionar esta opção fique ciente de que os arquivos após serem "
                                 "transmitidos, serão permamentemente removidos da pasta informada, não sendo possível "
                                 "recupera-los mais.  Nem mesmo na Lixeira do Windows"));
}

void TfrmPrincipal::btnConfirmaArqClick() {
    const int row = dbgEmpresas->currentIndex().isValid() ? dbgEmpresas->currentIndex().row() : 0;
    if (row >= cdsEmpresas.Count()) return;
    QString pasta = cdsEmpresas.Linha(row).pasta;
    const QString base = ComSeparador(Q(pPathEnvio));
    if (rdbTpArqXml->isChecked()) pasta = base + "*.xml";
    else if (rdbTpArqTxt->isChecked()) pasta = base + "*.txt";
    else if (rdbTpArqPdf->isChecked()) pasta = base + "*.pdf";
    else if (rdbTpArqTodos->isChecked()) pasta = base + "*.*";
    else if (rdbTpArqOutros->isChecked()) pasta = base + edtTpExt->text();
    if (!CabeNaLinha(pasta)) {
        Dialogos::Mensagem(this, TextoPastaInvalida());
        return;
    }
    cdsEmpresas.Edita(row, pasta, rdbOpArqApagar->isChecked() ? "1" : "0");
    pnlOpArq->hide();
    dbgEmpresas->setFocus();
}

void TfrmPrincipal::btnCancelaArqClick() {
    edtLocArq->clear();
    MarcaPorCodigo(rdbTpArqTodos);
    edtTpExt->clear();
    pnlOpArq->hide();
    dbgEmpresas->setFocus();
}

// ---------------------------------------------------------------- LMPub.dat

void TfrmPrincipal::LeDados(const std::string& pTipo) {
    edtServidor->setText(Q(pServidor));
    const fs::path arquivo = ResolveNoCase(pPathExe, kArquivoInstrucoes);
    if (!fs::exists(arquivo)) {
        DefineMarcado(rdbmysql4, pDriverBD == "mysql-4.1");
        DefineMarcado(rdbmysql5, pDriverBD == "mysql-5");
        return;
    }
    const std::vector<std::string> pArqCfg = ReadTextLines(arquivo);
    for (const std::string& linha : pArqCfg) {
        if (linha.empty() || linha.front() != '|') continue;
        const std::vector<std::string> lstAux = DivideInstrucao(linha);
        const std::string& tipo = Elemento(lstAux, 1);
        if (tipo == pTipo) {
            const std::string& chave = Elemento(lstAux, 2);
            if (chave == "servername") {
                edtServidor->setText(Q(Elemento(lstAux, 3)));
                continue;
            }
            if (chave == "driverbd") {
                const std::string& valor = Elemento(lstAux, 3);
                DefineMarcado(rdbmysql4, valor == "libmysql41.dll" || valor == "mysql-4.1");
                DefineMarcado(rdbmysql5, valor == "libmysql55.dll" || valor == "mysql5" || valor == "mysql-5");
                continue;
            }
            if (chave == "loginuser") {
                edtLogin->setText(Q(Elemento(lstAux, 3)));
                continue;
            }
            if (chave == "passuser") {
                const std::string& valor = Elemento(lstAux, 3);
                // A value this computer cannot open (protected elsewhere, key lost) leaves the field
                // empty: the user types the password again, as the data page asks anyway.
                try {
                    std::string senha = AbreSenha(valor);
                    edtSenha->setText(Q(senha));
                    sodium_memzero(senha.data(), senha.size());
                } catch (const Error&) {
                    edtSenha->clear();
                }
                continue;
            }
            if (chave == "sendtime") {
                edtSendTime->setText(Q(Elemento(lstAux, 3)));
                continue;
            }
            if (chave == "sendfiles") {
                edtSendFiles->setText(Q(Elemento(lstAux, 3)));
                continue;
            }
            if (chave == "idcomput") {
                edtIdInstal->setText(Q(Elemento(lstAux, 3)));
                continue;
            }
        }
        if (pTipo == "publicar" && tipo == "publicar") {
            const int row = cdsEmpresas.Localiza(Q(Elemento(lstAux, 2)));
            if (row >= 0) cdsEmpresas.Edita(row, Q(MaiusculasAscii(Elemento(lstAux, 3))), Q(Elemento(lstAux, 4)));
        }
    }
}

void TfrmPrincipal::btnSalvarClick() { SalvaDadosCfg(); }

void TfrmPrincipal::SalvaDadosCfg() {
    std::vector<std::string> pArqCfg = TemplateAssistente();
    pArqCfg.push_back("|cfg|servername|" + S(edtServidor->text()) + "|");
    if (rdbmysql5->isChecked()) {
        pArqCfg.push_back("|cfg|libbd|libmysql55.dll|");
        pArqCfg.push_back("|cfg|driverbd|mysql-5|");
    } else {
        pArqCfg.push_back("|cfg|libbd|libmysql41.dll|");
        pArqCfg.push_back("|cfg|driverbd|mysql-4.1|");
    }
    pArqCfg.push_back("|cfg|loginuser|" + S(edtMail->text()) + "|");
    {
        const SenhaDigitada senha(edtSenha->text());
        pArqCfg.push_back("|cfg|passuser|" + ProtegeSenha(senha.get()) + "|");
    }
    pArqCfg.push_back("|cfg|sendtime|" + S(edtSendTime->text()) + "|");
    pArqCfg.push_back("|cfg|sendfiles|" + S(edtSendFiles->text()) + "|");
    pArqCfg.push_back("|cfg|idcomput|" + S(edtIdInstal->text()) + "|");

    for (int row = 0; row < cdsEmpresas.Count(); ++row) {
        const Empresa& empresa = cdsEmpresas.Linha(row);
        if (empresa.pasta.trimmed().isEmpty()) continue;
        if (!CabeNaLinha(empresa.pasta)) {
            Dialogos::Mensagem(this, TextoPastaInvalida() + "\n" + empresa.cnpj + ": " + empresa.pasta);
            return;
        }
        int corte = static_cast<int>(empresa.pasta.size()) - 1;
        while (corte >= 0 && !EhSeparador(empresa.pasta.at(corte))) --corte;
        if (corte < 0) continue;
        const std::optional<fs::path> pasta = PastaExistente(fs::path(S(empresa.pasta.left(corte + 1))));
        if (!pasta) continue;
        const std::string escrita = S(ComSeparador(Q(pasta->string()))) + S(empresa.pasta.mid(corte + 1));
        pArqCfg.push_back("|publicar|" + S(empresa.cnpj) + "|\"" + escrita + "\"|" + S(empresa.apaga) + "|");
    }

    // The office's mail and archive tasks have no page here: they stay as they stand.
    const fs::path instrucoes = ResolveNoCase(pPathExe, kArquivoInstrucoes);
    if (fs::exists(instrucoes)) {
        for (const std::string& linha : ReadTextLines(instrucoes)) {
            if (linha.empty() || linha.front() != '|') continue;
            const std::vector<std::string> elementos = DivideInstrucao(linha);
            if (elementos.size() > 1 && (elementos[1] == "imapserver" || elementos[1] == "unzip"))
                pArqCfg.push_back(linha);
        }
        // A read-only file is left alone, as the system refuses to replace one where it runs.
        constexpr auto escrita = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        if ((fs::status(instrucoes).permissions() & escrita) == fs::perms::none)
            throw Error("Erro ao gravar o arquivo " + instrucoes.string() + ": o arquivo é somente leitura");
    }

    // Both files are written to temporaries first; only when both are complete are they put in
    // place, so that a failure leaves the old LMPub.dat and LMPub.log as they were.
    const fs::path processados = ResolveNoCase(pPathExe, kArquivoProcessados);
    AtomicFileWriter novoDat(instrucoes);
    novoDat.Write(EncodeLines(pArqCfg, ChooseEncoding(pArqCfg)));
    std::unique_ptr<AtomicFileWriter> novoLog;
    if (!chbEnviaNovos->isChecked()) {
        novoLog = std::make_unique<AtomicFileWriter>(processados);
        novoLog->Write(EncodeLines({"..."}, TextEncoding::Cp1252));
    }
    novoDat.Commit();
    if (novoLog) {
        novoLog->Commit();
    } else {
        std::error_code ignorado;
        fs::remove(processados, ignorado);
    }

    MostraPagina(pgnEmail);
    Label1->setText(Q(pNmSistema).trimmed() + " configurado com sucesso");
    Label2->setText(QString::fromUtf8(kTextoFinal));
    pnlFim->show();
    pnlFim->raise();
}

// ---------------------------------------------------------------- service buttons

void TfrmPrincipal::btnStartClick() {
    lblStatusServico->setText("Solicitado inicio do Quorvane, aguarde...");
    QCoreApplication::processEvents();
    if (servico_.ServiceStart("", kNomeServicoCaptura)) {
        btnStart->setEnabled(false);
        btnStop->setEnabled(true);
        Dialogos::Mensagem(this, QString::fromUtf8("Serviço iniciado com sucesso..."));
        close();
    } else {
        lblStatusServico->setText(QString::fromUtf8("Não foi possível iniciar o serviço..."));
    }
}

void TfrmPrincipal::btnStopClick() {
    lblStatusServico->setText("Solicitado parada do Quorvane, aguarde...");
    QCoreApplication::processEvents();
    if (servico_.ServiceStop("", kNomeServicoCaptura)) {
        btnStart->setEnabled(true);
        btnStop->setEnabled(false);
        lblStatusServico->setText(QString::fromUtf8("Serviço parado com sucesso..."));
    } else {
        lblStatusServico->setText(QString::fromUtf8("Não foi possível parar o serviço..."));
    }
}

}  // namespace lumbra::setup
