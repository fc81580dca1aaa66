#include "setup/uLumbraSetup.h"

#include "common/ArquivoInstrucoes.h"
#include "common/ConfigSistema.h"
#include "common/Error.h"
#include "common/FileNames.h"
#include "common/LMPubTemplates.h"
#include "common/platform/AtomicFile.h"
#include "setup/ConfigAssistente.h"
#include "setup/ArquivosJaPresentes.h"
#include "setup/Controles.h"
#include "setup/Dialogos.h"
#include "setup/PaginaCaixas.h"
#include "setup/PaginaCertificados.h"
#include "setup/PaginaDados.h"
#include "setup/PaginaEmail.h"
#include "setup/PaginaPastas.h"
#include "setup/PaginaServidor.h"

#include <QFontInfo>
#include <QFrame>
#include <QLineEdit>
#include <QPixmap>
#include <QStackedWidget>

#include <filesystem>
#include <utility>

namespace lumbra::setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kArquivoLogo = "logo.png";

}  // namespace

TfrmPrincipal::TfrmPrincipal(ServiceManager& servicos, std::string pathExe, IdentificacaoComputador info,
                             std::unique_ptr<ContaServidor> conta, QWidget* parent)
    : QWidget(parent),
      pPathExe(std::move(pathExe)),
      conta_(conta ? std::move(conta) : std::make_unique<ContaServidorMysql>()),
      servico_(servicos),
      info_(std::move(info)) {
    MontaJanela();
    // The pages in their order of use: what leaving each forward does, and which may be left out.
    navegacao_ = Navegacao({
        {pgnEmail, nullptr, [this] { Entrou(); }},
        {pgnDados, nullptr, [this] { pgnDados->PreencheCampos(); }},
        {pgnServidor, [this] { return pShowDll != "0"; }, [this] { pgnDados->PreencheCampos(); }},
        {pgnCaixas, nullptr, nullptr},
        {pgnCertificados, nullptr, nullptr},
        {pgnPastas, nullptr, nullptr},
    });
    connect(imgClose, &QToolButton::clicked, this, [this] { Executa(this, [this] { imgCloseClick(); }); });
    Executa(this, [this] { FormCreate(); });
}

TfrmPrincipal::~TfrmPrincipal() = default;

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
    pgnEmail = new PaginaEmail(Notebook, fonte, *this, *conta_, servico_);
    pgnDados = new PaginaDados(Notebook, *this, *conta_, info_);
    pgnServidor = new PaginaServidor(Notebook, *this);
    pgnPastas = new PaginaPastas(Notebook, fonte, *this, *conta_);
    pgnCaixas = new PaginaCaixas(Notebook, fonte, *this, pPathExe);
    pgnCertificados = new PaginaCertificados(Notebook, fonte, *this, pPathExe, pgnPastas->cdsEmpresas);
    // Records are written in this order: the companies' folders, then the mailboxes (the
    // certificates' page writes none).
    paginas_ = {pgnEmail, pgnDados, pgnServidor, pgnPastas, pgnCaixas, pgnCertificados};
    for (QWidget* pagina :
         std::initializer_list<QWidget*>{pgnEmail, pgnDados, pgnServidor, pgnCaixas, pgnCertificados, pgnPastas})
        Notebook->addWidget(pagina);
    Notebook->setCurrentWidget(pgnEmail);

    // The pages inside the stacked widget do not take the window's font by themselves.
    for (QWidget* w : findChildren<QWidget*>()) {
        if (!w->testAttribute(Qt::WA_SetFont)) w->setFont(fonte);
    }
    for (PaginaAssistente* pagina : paginas_) pagina->Montada();
    teclas_ = new TeclasDosCampos(this);
    for (PaginaAssistente* pagina : paginas_)
        for (QLineEdit* campo : pagina->SoDigitos()) teclas_->SoDigitos(campo);
    for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->installEventFilter(teclas_);
}

void TfrmPrincipal::imgCloseClick() { close(); }

// ---------------------------------------------------------------- start-up

void TfrmPrincipal::FormCreate() {
    const fs::path cfg = ResolveNoCase(pPathExe, kArquivoConfigAssistente);
    if (!fs::exists(cfg)) {
        Dialogos::Mensagem(this, QString::fromUtf8("Falta o arquivo lumbrasetup.cfg.  Sem este arquivo o sistema não "
                                                   "pode ser iniciado"));
        pgnEmail->BloqueiaEntrada();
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
        pgnEmail->BloqueiaEntrada();
        return;
    }
    pgnPastas->cdsEmpresas.Recria();
    LeDados(std::string(RegistroCfg::kTipo));
    ConfiguraConexao();

    const fs::path logo = ResolveNoCase(pPathExe, kArquivoLogo);
    QPixmap figura;
    // A logo.png that is no picture leaves the places empty, like a missing one.
    if (fs::exists(logo) && figura.load(QString::fromStdString(logo.string()))) {
        for (PaginaAssistente* pagina : paginas_) pagina->MostraLogo(figura);
    }
    MostraPagina(pgnEmail);
}

void TfrmPrincipal::ConfiguraConexao() {
    // The account is the installation's, the same that the service uses (LMInstall.cfg).
    instalacao_ = CarregaInstallSettings(pPathExe);
    ConnectionSettings settings = ConexaoDaInstalacao(instalacao_, pServidor, kBancoDosProgramas);
    settings.protocol = pDriverBD;
    settings.library = pLibBD;
    conta_->Configura(std::move(settings));
}

// ---------------------------------------------------------------- pages

void TfrmPrincipal::MostraPagina(QWidget* pagina) { Notebook->setCurrentWidget(pagina); }

void TfrmPrincipal::Chega(PaginaAssistente* pagina, bool avancando) {
    if (!pagina) return;
    MostraPagina(pagina);
    if (QWidget* foco = pagina->FocoAoChegar(avancando)) foco->setFocus();
}

void TfrmPrincipal::Avanca(PaginaAssistente& de) {
    if (const auto& aoAvancar = navegacao_.Do(&de).aoAvancar) aoAvancar();
    Chega(navegacao_.Proxima(&de), true);
}

void TfrmPrincipal::Volta(PaginaAssistente& de) { Chega(navegacao_.Anterior(&de), false); }

void TfrmPrincipal::Entrou() {
    pgnPastas->CarregaEmpresas();
    // The companies' folders once more, as the sign-in has always read them.
    LeDados(std::string(RegistroPublicar::kTipo));
    pgnDados->Entrou(pgnEmail->edtLogin->text());
}

std::string TfrmPrincipal::EmailDoUsuario() const { return S(pgnEmail->edtLogin->text()); }

// ---------------------------------------------------------------- LMPub.dat

void TfrmPrincipal::LeDados(const std::string& pTipo) {
    pgnServidor->DefineServidor(pServidor);
    const std::optional<ArquivoInstrucoes> pArqCfg = ArquivoInstrucoes::Le(pPathExe);
    if (!pArqCfg) {
        pgnServidor->DefineGeracao(pDriverBD);
        return;
    }
    if (pTipo == RegistroCfg::kTipo) {
        DestinoConfig destino;
        for (PaginaAssistente* pagina : paginas_) pagina->LeCfg(destino);
        LeConfigSistema(pArqCfg->Registros<RegistroCfg>(), CaixaDaChave::Exata, destino);
        for (PaginaAssistente* pagina : paginas_) pagina->LeRegistros(*pArqCfg);
    } else if (pTipo == RegistroPublicar::kTipo) {
        pgnPastas->LePublicar(*pArqCfg);
    }
}

void TfrmPrincipal::SalvaDadosCfg() {
    ArquivoInstrucoes pArqCfg(TemplateAssistente());
    ValoresConfig valores;
    for (PaginaAssistente* pagina : paginas_) pagina->GravaCfg(valores);
    for (RegistroCfg& registro : RegistrosCfg(valores)) pArqCfg.Acrescenta(std::move(registro));
    for (PaginaAssistente* pagina : paginas_)
        if (!pagina->GravaRegistros(pArqCfg)) return;

    // The pages write the settings and their records; every other record (the mail and archive
    // tasks, and kinds the wizard does not know, which a newer program may have added) follows
    // them as it stands, in its file order, since tasks run in that order. Comments are not kept:
    // the header replaces them.
    auto escritoPelasPaginas = [this](const LinhaInstrucao& linha) {
        if (std::holds_alternative<RegistroCfg>(linha)) return true;
        for (const PaginaAssistente* pagina : paginas_)
            if (pagina->EscreveRegistro(linha)) return true;
        return false;
    };
    const fs::path instrucoes = ResolveNoCase(pPathExe, kArquivoInstrucoes);
    const std::optional<ArquivoInstrucoes> anterior = ArquivoInstrucoes::Le(pPathExe);
    if (anterior) {
        for (const LinhaInstrucao& linha : anterior->Linhas())
            if (RegistroDaLinha(linha) && !escritoPelasPaginas(linha)) pArqCfg.Acrescenta(linha);
        // A read-only file is left alone, as the system refuses to replace one where it runs.
        constexpr auto escrita = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        if ((fs::status(instrucoes).permissions() & escrita) == fs::perms::none)
            throw Error("Erro ao gravar o arquivo " + instrucoes.string() + ": o arquivo é somente leitura");
    }

    // The service keeps its list in memory and writes it at its stop, and reads the new records at
    // its next cycle: the list is read and changed only once it is stopped.
    const bool parado = servico_.ServiceGetStatus("", kNomeServicoCaptura) != EstadoServico::Rodando ||
                        servico_.ServiceStop("", kNomeServicoCaptura);

    // Both files are written to temporaries first; only when both are complete are they put in
    // place, so that a failure leaves the old LMPub.dat and LMPub.log as they were.
    AtomicFileWriter novoDat(instrucoes);
    novoDat.Write(pArqCfg.Codifica());
    const std::unique_ptr<AtomicFileWriter> novoLog = PreparaProcessados(
        pPathExe, anterior ? anterior->Registros<RegistroPublicar>() : std::vector<RegistroPublicar>{},
        pArqCfg.Registros<RegistroPublicar>(),
        pgnDados->chbEnviaNovos->isChecked() ? ArquivosPresentes::SoNovos : ArquivosPresentes::Todos);
    if (novoLog && !parado) {
        Dialogos::Mensagem(this, QString::fromUtf8("Não foi possível parar o serviço, que precisa estar parado para "
                                                   "gravar a lista de arquivos enviados.  Pare o serviço e clique em "
                                                   "SALVAR novamente."));
        return;
    }
    novoDat.Commit();
    if (novoLog) novoLog->Commit();

    MostraPagina(pgnEmail);
    Label1->setText(Q(pNmSistema).trimmed() + " configurado com sucesso");
    pgnEmail->MostraFim();
}

}  // namespace lumbra::setup
