#include "setup/PaginaCaixas.h"

#include "common/CofreTokens.h"
#include "common/Error.h"
#include "common/InstallSettings.h"
#include "common/OAuth2.h"
#include "common/platform/SecretStore.h"
#include "setup/AutorizacaoEmSegundoPlano.h"
#include "setup/Controles.h"
#include "setup/Dialogos.h"

#include <QDir>
#include <QEvent>
#include <QHeaderView>
#include <QTableView>

#include <sodium.h>

#include <filesystem>
#include <utility>

namespace lumbra::setup {

namespace fs = std::filesystem;

namespace {

QString Html(const std::string& texto) { return Q(texto).toHtmlEscaped(); }

// The instructions with the address as a link, which opens the browser when clicked.
QString InstrucoesComLink(const std::string& instrucoes, const std::string& endereco) {
    QString html = Html(instrucoes);
    if (!endereco.empty()) html.replace(Html(endereco), "<a href=\"" + Html(endereco) + "\">" + Html(endereco) + "</a>");
    return html.replace('\n', "<br>");
}

bool MesmosCampos(const CamposImap& a, const CamposImap& b) {
    for (const CampoImap& campo : kCamposImap)
        if (a.*campo.membro != b.*campo.membro) return false;
    return true;
}

// Whether the stored password (protected or in clear) is `digitada`; one that cannot be opened
// here is not.
bool MesmaSenha(const std::string& gravada, const std::string& digitada) {
    try {
        std::string senha = AbreSenha(gravada);
        const bool mesma = senha == digitada;
        sodium_memzero(senha.data(), senha.size());
        return mesma;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

PaginaCaixas::PaginaCaixas(QWidget* pai, const QFont& fonte, Assistente& assistente, std::string pastaPrograma)
    : PaginaAssistente(pai, "pgnCaixas", assistente), pastaPrograma_(std::move(pastaPrograma)) {
    imgLogo5 = logo_ = Logo(this, "imgLogo5", 155, 6, 405, 155, true);

    Label21 = Rotulo(this, "Label21", "CAIXAS DE E-MAIL", 8, 176, 580, 18);
    QFont titulo = fonte;
    titulo.setBold(true);
    Label21->setFont(titulo);

    dbgCaixas = Grade(this, "dbgCaixas", &cdsCaixas, 8, 198, 580, 206);
    dbgCaixas->horizontalHeader()->setStretchLastSection(true);
    dbgCaixas->setColumnWidth(0, 180);
    dbgCaixas->setColumnWidth(1, 110);
    dbgCaixas->setColumnWidth(2, 180);

    btnIncluiCaixa = Botao(this, "btnIncluiCaixa", "INCLUIR", 598, 198, 110, 30);
    btnAlteraCaixa = Botao(this, "btnAlteraCaixa", "ALTERAR", 598, 236, 110, 30);
    btnExcluiCaixa = Botao(this, "btnExcluiCaixa", "EXCLUIR", 598, 274, 110, 30);
    btnProxCaixas = Botao(this, "btnProxCaixas", "PROXIMO", 598, 455, 110, 32);
    btnVoltar5 = Botao(this, "btnVoltar5", "VOLTAR", 8, 455, 110, 32);

    Label22 = Rotulo(this, "Label22",
                     QString::fromUtf8("Os anexos .xml e .zip das mensagens não lidas de cada caixa são salvos na pasta "
                                       "informada. Para que sejam enviados, escolha a pasta de leitura de uma empresa."),
                     8, 410, 700, 36);
    Label22->setWordWrap(true);
    Label22->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    MontaPainel(fonte);

    Liga(btnIncluiCaixa, [this] { btnIncluiCaixaClick(); });
    Liga(btnAlteraCaixa, [this] { btnAlteraCaixaClick(); });
    Liga(btnExcluiCaixa, [this] { btnExcluiCaixaClick(); });
    Liga(btnProxCaixas, [this] { btnProxCaixasClick(); });
    Liga(btnVoltar5, [this] { btnVoltar5Click(); });
    Liga(btnConfirmaCaixa, [this] { btnConfirmaCaixaClick(); });
    Liga(btnCancelaCaixa, [this] { btnCancelaCaixaClick(); });
    Liga(btnLocCaixa, [this] { btnLocCaixaClick(); });
    Liga(btnAutorizar, [this] { btnAutorizarClick(); });
    for (QRadioButton* radio : {rdbCaixaMicrosoft, rdbCaixaGmail, rdbCaixaOutro}) Liga(radio, [this] { ProvedorClick(); });
    // The address in the instructions opens the browser when clicked.
    connect(lblAutorizacao, &QLabel::linkActivated, this,
            [this](const QString& endereco) { Executa([this, endereco] { Dialogos::AbreNavegador(window(), endereco); }); });

    // Enter or a double-click on the grid changes the mailbox.
    LigaGrade(dbgCaixas, [this] { btnAlteraCaixaClick(); });
}

PaginaCaixas::~PaginaCaixas() {
    autorizacao_.reset();
    // The grid goes before the table it shows.
    delete dbgCaixas;
}

void PaginaCaixas::MontaPainel(const QFont& fonte) {
    pnlCaixa = new QFrame(this);
    pnlCaixa->setObjectName("pnlCaixa");
    pnlCaixa->setGeometry(8, 164, 700, 328);

    Rotulo(pnlCaixa, "Label23", "Endereço de e-mail", 18, 20);
    edtCaixaEmail = Campo(pnlCaixa, "edtCaixaEmail", 18, 40, 432, 26);
    EmMinusculas(edtCaixaEmail);
    btnConfirmaCaixa = Botao(pnlCaixa, "btnConfirmaCaixa", "CONFIRMAR", 460, 38, 108, 30);
    btnCancelaCaixa = Botao(pnlCaixa, "btnCancelaCaixa", "CANCELAR", 574, 38, 108, 30);

    SublinhaAteOFim(Rotulo(pnlCaixa, "Label24", "Provedor da caixa", 18, 82, 664, 18), fonte);
    auto* pnlProvedor = new QFrame(pnlCaixa);
    pnlProvedor->setObjectName("pnlProvedor");
    pnlProvedor->setGeometry(18, 102, 664, 30);
    rdbCaixaMicrosoft = Radio(pnlProvedor, "rdbCaixaMicrosoft", "Microsoft 365", 6, 4, 130);
    rdbCaixaGmail = Radio(pnlProvedor, "rdbCaixaGmail", "Gmail", 146, 4, 100);
    rdbCaixaOutro = Radio(pnlProvedor, "rdbCaixaOutro", "Outro servidor", 256, 4, 140);

    Rotulo(pnlCaixa, "Label25", "Servidor IMAP", 18, 142);
    edtCaixaServidor = Campo(pnlCaixa, "edtCaixaServidor", 106, 138, 220, 24);
    Rotulo(pnlCaixa, "Label26", "Porta", 338, 142);
    edtCaixaPorta = Campo(pnlCaixa, "edtCaixaPorta", 374, 138, 60, 24);
    Rotulo(pnlCaixa, "Label27", "Senha", 448, 142);
    edtCaixaSenha = Campo(pnlCaixa, "edtCaixaSenha", 490, 138, 192, 24);
    edtCaixaSenha->setEchoMode(QLineEdit::Password);

    SublinhaAteOFim(Rotulo(pnlCaixa, "Label28", QString::fromUtf8("Pasta onde os anexos serão salvos"), 18, 178, 664, 18),
                    fonte);
    edtCaixaPasta = Campo(pnlCaixa, "edtCaixaPasta", 18, 200, 546, 26);
    btnLocCaixa = Botao(pnlCaixa, "btnLocCaixa", "PROCURAR", 574, 198, 108, 30);

    btnAutorizar = Botao(pnlCaixa, "btnAutorizar", "AUTORIZAR", 18, 244, 130, 30);
    lblAutorizacao = Rotulo(pnlCaixa, "lblAutorizacao", QString(), 158, 238, 524, 48);
    lblAutorizacao->setWordWrap(true);
    lblAutorizacao->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblAutorizacao->setTextFormat(Qt::RichText);
    lblAutorizacao->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    lblCodigo = Rotulo(pnlCaixa, "lblCodigo", QString(), 158, 288, 524, 30);
    QFont codigo = fonte;
    codigo.setPointSize(16);
    codigo.setBold(true);
    lblCodigo->setFont(codigo);
    lblCodigo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pnlCaixa->hide();
}

void PaginaCaixas::Montada() {
    // Set once the window's fonts are in place, as on the data page.
    auto* estiloSenha = new EstiloSenha;
    estiloSenha->setParent(this);
    edtCaixaSenha->setStyle(estiloSenha);
}

std::vector<QLineEdit*> PaginaCaixas::SoDigitos() const { return {edtCaixaPorta}; }

QWidget* PaginaCaixas::FocoAoChegar(bool) const {
    return cdsCaixas.Count() > 0 ? static_cast<QWidget*>(dbgCaixas) : btnIncluiCaixa;
}

int PaginaCaixas::LinhaSelecionada() const {
    if (cdsCaixas.Count() == 0) return -1;
    return dbgCaixas->currentIndex().isValid() ? dbgCaixas->currentIndex().row() : 0;
}

void PaginaCaixas::btnProxCaixasClick() { Proximo(); }

void PaginaCaixas::btnVoltar5Click() { Anterior(); }

// ---------------------------------------------------------------- LMPub.dat

QString PaginaCaixas::Situacao(const CamposImap& campos) const {
    const std::optional<ProvedorOAuth> provedor = ProvedorDoCampo(campos.autenticacao);
    if (!provedor) return campos.senhaGravada.empty() ? QString("Sem senha") : QString("Senha gravada");
    try {
        std::optional<std::string> token = CofreTokens(pastaPrograma_).Le(*provedor, campos.login);
        if (!token) return "Falta autorizar";
        sodium_memzero(token->data(), token->size());
        return "Autorizada";
    } catch (const Error&) {
        // A token this computer cannot open (protected elsewhere, key lost) is as good as none.
        return "Falta autorizar";
    }
}

void PaginaCaixas::LeRegistros(const ArquivoInstrucoes& arquivo) {
    cdsCaixas.Recria();
    lidas_.clear();
    for (const RegistroImap& registro : arquivo.Registros<RegistroImap>()) {
        Caixa caixa;
        try {
            registro.Le(caixa.campos);
            ProvedorDoCampo(caixa.campos.autenticacao);
        } catch (const Error&) {
            // A record the mail task cannot read either (fields missing, a misspelt sign-in) is
            // not shown and is written back as it stands, for whoever wrote it to correct.
            continue;
        }
        caixa.linha = registro.Linha();
        caixa.situacao = Situacao(caixa.campos);
        lidas_.insert(caixa.linha);
        cdsCaixas.Acrescenta(std::move(caixa));
    }
    if (cdsCaixas.Count() > 0) dbgCaixas->selectRow(0);
}

bool PaginaCaixas::GravaRegistros(ArquivoInstrucoes& arquivo) const {
    for (int row = 0; row < cdsCaixas.Count(); ++row) {
        const Caixa& caixa = cdsCaixas.Linha(row);
        const std::string& senha = caixa.campos.senhaGravada;
        if (!caixa.linha.empty() && (senha.empty() || SenhaProtegida(senha))) {
            arquivo.Acrescenta(RegistroImap(caixa.linha));
            continue;
        }
        CamposImap campos = caixa.campos;
        // A password written by hand in clear is kept from now on in the protected form.
        if (!senha.empty() && !SenhaProtegida(senha)) campos.senhaGravada = ProtegeSenha(senha);
        arquivo.Acrescenta(RegistroImap::Monta(campos));
    }
    return true;
}

bool PaginaCaixas::EscreveRegistro(const LinhaInstrucao& linha) const {
    const auto* registro = std::get_if<RegistroImap>(&linha);
    return registro && lidas_.count(registro->Linha()) > 0;
}

// ---------------------------------------------------------------- the list

void PaginaCaixas::btnIncluiCaixaClick() { AbrePainel(-1); }

void PaginaCaixas::btnAlteraCaixaClick() {
    const int row = LinhaSelecionada();
    if (row < 0) {
        Dialogos::Mensagem(window(), "Nenhuma caixa de e-mail selecionada");
        btnIncluiCaixa->setFocus();
        return;
    }
    AbrePainel(row);
}

void PaginaCaixas::btnExcluiCaixaClick() {
    const int row = LinhaSelecionada();
    if (row < 0) {
        Dialogos::Mensagem(window(), "Nenhuma caixa de e-mail selecionada");
        btnIncluiCaixa->setFocus();
        return;
    }
    if (!Dialogos::Confirma(window(), "Deseja excluir a caixa de e-mail selecionada ?")) return;
    cdsCaixas.Apaga(row);
    if (cdsCaixas.Count() > 0) dbgCaixas->selectRow(std::min(row, cdsCaixas.Count() - 1));
    FocoAoChegar(true)->setFocus();
}

// ---------------------------------------------------------------- the panel

void PaginaCaixas::AbrePainel(int linha) {
    editando_ = linha;
    CamposImap campos;
    if (linha >= 0) campos = cdsCaixas.Linha(linha).campos;
    edtCaixaEmail->setText(Q(campos.login));
    const std::optional<ProvedorOAuth> provedor = linha >= 0 ? ProvedorDoCampo(campos.autenticacao) : std::nullopt;
    DefineMarcado(rdbCaixaMicrosoft, provedor == ProvedorOAuth::Microsoft);
    DefineMarcado(rdbCaixaGmail, provedor == ProvedorOAuth::Google);
    DefineMarcado(rdbCaixaOutro, linha >= 0 && !provedor);
    edtCaixaServidor->setText(provedor ? QString() : Q(campos.host));
    edtCaixaPorta->setText(provedor ? QString() : Q(campos.porta));
    edtCaixaSenha->clear();
    if (!provedor && !campos.senhaGravada.empty()) {
        // A password this computer cannot open is typed again.
        try {
            std::string senha = AbreSenha(campos.senhaGravada);
            edtCaixaSenha->setText(Q(senha));
            sodium_memzero(senha.data(), senha.size());
        } catch (const Error&) {
        }
    }
    edtCaixaPasta->setText(Q(campos.pasta));
    lblAutorizacao->clear();
    lblCodigo->clear();
    ProvedorClick();
    pnlCaixa->show();
    pnlCaixa->raise();
    edtCaixaEmail->setFocus();
}

void PaginaCaixas::FechaPainel() {
    PararAutorizacao();
    edtCaixaSenha->clear();
    // A mailbox authorised in the panel and then left with CANCELAR is authorised all the same.
    for (int row = 0; row < cdsCaixas.Count(); ++row) {
        Caixa caixa = cdsCaixas.Linha(row);
        caixa.situacao = Situacao(caixa.campos);
        cdsCaixas.Troca(row, std::move(caixa));
    }
    pnlCaixa->hide();
    FocoAoChegar(true)->setFocus();
}

std::optional<std::string> PaginaCaixas::CampoAutenticacao() const {
    if (rdbCaixaMicrosoft->isChecked()) return std::string(CampoProvedor(ProvedorOAuth::Microsoft));
    if (rdbCaixaGmail->isChecked()) return std::string(CampoProvedor(ProvedorOAuth::Google));
    if (rdbCaixaOutro->isChecked()) return std::string();
    return std::nullopt;
}

void PaginaCaixas::ProvedorClick() {
    const bool outro = rdbCaixaOutro->isChecked();
    for (QLineEdit* campo : {edtCaixaServidor, edtCaixaPorta, edtCaixaSenha}) campo->setEnabled(outro);
    btnAutorizar->setEnabled((rdbCaixaMicrosoft->isChecked() || rdbCaixaGmail->isChecked()) && !autorizacao_);
}

void PaginaCaixas::btnLocCaixaClick() {
    const std::optional<QString> pasta =
        Dialogos::EscolhePasta(window(), "Selecione a pasta", edtCaixaPasta->text());
    if (pasta) edtCaixaPasta->setText(QDir::toNativeSeparators(*pasta));
}

void PaginaCaixas::btnConfirmaCaixaClick() {
    auto recusa = [this](const char* texto, QLineEdit* campo) {
        Dialogos::Mensagem(window(), QString::fromUtf8(texto));
        campo->setFocus();
    };
    const std::string login = S(edtCaixaEmail->text().trimmed());
    if (login.empty()) return recusa("Informe o endereço de e-mail da caixa", edtCaixaEmail);
    const std::optional<std::string> autenticacao = CampoAutenticacao();
    if (!autenticacao) {
        Dialogos::Mensagem(window(), "Selecione o provedor da caixa");
        rdbCaixaMicrosoft->setFocus();
        return;
    }
    const bool outro = autenticacao->empty();
    if (outro && edtCaixaServidor->text().trimmed().isEmpty()) return recusa("Informe o servidor IMAP da caixa", edtCaixaServidor);
    const std::string pasta = S(edtCaixaPasta->text().trimmed());
    if (pasta.empty()) return recusa("Informe a pasta onde os anexos serão salvos", edtCaixaPasta);
    std::error_code ec;
    if (!fs::is_directory(fs::path(pasta), ec)) {
        Dialogos::Mensagem(window(), QString::fromUtf8("A pasta informada não existe: ") + Q(pasta));
        edtCaixaPasta->setFocus();
        return;
    }

    const CamposImap* antes = editando_ >= 0 ? &cdsCaixas.Linha(editando_).campos : nullptr;
    Caixa caixa;
    if (antes) caixa.campos = *antes;
    CamposImap& c = caixa.campos;
    const bool mesmoProvedor = antes && antes->autenticacao == *autenticacao;
    c.login = login;
    c.autenticacao = *autenticacao;
    c.pasta = pasta;
    if (c.apagaMsg.empty()) c.apagaMsg = "n";
    if (outro) {
        c.host = S(edtCaixaServidor->text().trimmed());
        c.porta = S(edtCaixaPorta->text());
        const SenhaDigitada senha(edtCaixaSenha->text());
        if (!mesmoProvedor || !MesmaSenha(antes->senhaGravada, senha.get()))
            c.senhaGravada = senha.get().empty() ? std::string() : ProtegeSenha(senha.get());
    } else {
        // The provider's own server unless the record named another for it; no password.
        if (!mesmoProvedor) c.host.clear(), c.porta.clear();
        c.senhaGravada.clear();
    }
    // A mailbox confirmed unchanged keeps its line as it stands.
    if (antes && MesmosCampos(*antes, c)) caixa.linha = cdsCaixas.Linha(editando_).linha;
    int row = editando_;
    if (row >= 0) cdsCaixas.Troca(row, std::move(caixa));
    else row = cdsCaixas.Acrescenta(std::move(caixa));
    dbgCaixas->selectRow(row);
    // Closing the panel reads its situation, with every other row's.
    FechaPainel();
}

void PaginaCaixas::btnCancelaCaixaClick() { FechaPainel(); }

// ---------------------------------------------------------------- authorising

void PaginaCaixas::PararAutorizacao() {
    ++serieAutorizacao_;
    autorizacao_.reset();
}

void PaginaCaixas::btnAutorizarClick() {
    const std::string login = S(edtCaixaEmail->text().trimmed());
    if (login.empty()) {
        Dialogos::Mensagem(window(), QString::fromUtf8("Informe o endereço de e-mail da caixa"));
        edtCaixaEmail->setFocus();
        return;
    }
    const std::optional<std::string> campo = CampoAutenticacao();
    const std::optional<ProvedorOAuth> provedor = campo ? ProvedorDoCampo(*campo) : std::nullopt;
    if (!provedor) return;
    PararAutorizacao();
    lblCodigo->clear();
    AplicativoOAuth app;
    ConfiguracaoHttps https;
    try {
        // Read now, so that the firm's registration written since the wizard opened counts.
        const InstallSettings instalacao = CarregaInstallSettings(pastaPrograma_);
        app = AplicativoDaInstalacao(*provedor, instalacao);
        https = HttpsDaInstalacao(instalacao);
    } catch (const Error& e) {
        NaoAutorizada(login, e.what());
        return;
    }
    lblAutorizacao->setText(Html("Aguardando " + std::string(NomeProvedor(*provedor)) + "..."));
    const int serie = serieAutorizacao_;
    AutorizacaoEmSegundoPlano::Avisos avisos;
    avisos.iniciada = [this, serie](const std::string& endereco, const std::string& codigo, const std::string& instrucoes) {
        if (serie != serieAutorizacao_) return;
        lblAutorizacao->setText(InstrucoesComLink(instrucoes, endereco));
        lblCodigo->setText(Q(codigo));
        // The browser sign-in returns to this computer: its page is opened here at once.
        if (codigo.empty()) Dialogos::AbreNavegador(window(), Q(endereco));
    };
    avisos.concluida = [this, serie, login](const std::string& aviso) {
        if (serie != serieAutorizacao_) return;
        Autorizada(login, aviso);
    };
    avisos.falhou = [this, serie, login](const std::string& erro) {
        if (serie != serieAutorizacao_) return;
        NaoAutorizada(login, erro);
    };
    autorizacao_ = std::make_unique<AutorizacaoEmSegundoPlano>(this, std::move(app), login, fs::path(pastaPrograma_),
                                                              std::move(https), std::move(avisos));
    btnAutorizar->setEnabled(false);
}

void PaginaCaixas::Autorizada(const std::string& login, const std::string& aviso) {
    PararAutorizacao();
    ProvedorClick();
    lblCodigo->clear();
    const std::string texto = "A caixa " + login + " foi autorizada." + (aviso.empty() ? "" : " " + aviso);
    lblAutorizacao->setText(Html(texto));
    Dialogos::Mensagem(window(), Q(texto));
}

void PaginaCaixas::NaoAutorizada(const std::string& login, const std::string& erro) {
    PararAutorizacao();
    ProvedorClick();
    lblCodigo->clear();
    const std::string texto = "Não foi possível autorizar a caixa " + login + ": " + erro;
    lblAutorizacao->setText(Html(texto));
    Dialogos::Mensagem(window(), Q(texto));
}

}  // namespace lumbra::setup
