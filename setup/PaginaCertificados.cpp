#include "setup/PaginaCertificados.h"

#include "common/CertificadosEmpresas.h"
#include "common/FileNames.h"
#include "common/Rotinas.h"
#include "common/TextCodec.h"
#include "setup/Controles.h"
#include "setup/Dialogos.h"
#include "setup/TabelaEmpresas.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

namespace lumbra::setup {

namespace fs = std::filesystem;

namespace {

// A PFX is a few kilobytes; a larger file is not read into memory at all.
constexpr std::uintmax_t kMaxArquivoPfx = 1 << 20;

void Apaga(std::string& segredo) {
    sodium_memzero(segredo.data(), segredo.size());
    segredo.clear();
}

// Wipes a password when the scope that holds it ends, however it ends.
class ApagaAoSair {
public:
    explicit ApagaAoSair(std::string& segredo) : segredo_(segredo) {}
    ~ApagaAoSair() { Apaga(segredo_); }
    ApagaAoSair(const ApagaAoSair&) = delete;
    ApagaAoSair& operator=(const ApagaAoSair&) = delete;

private:
    std::string& segredo_;
};

QString Html(const QString& texto) { return texto.toHtmlEscaped(); }

QString Colorido(const QString& texto, Gravidade gravidade) {
    const std::optional<QColor> cor = CorDaGravidade(gravidade);
    return cor ? "<span style=\"color:" + cor->name() + "\">" + Html(texto) + "</span>" : Html(texto);
}

QString NomeDoEstado(const std::string& codigo) {
    for (const Estado& e : Estados())
        if (codigo == e.codigo) return QString::fromUtf8(e.nome) + " (" + e.sigla + ")";
    return Q(codigo);
}

// The companies' certificates kept in LMCert, by the CNPJ their files are named after.
std::vector<QString> CnpjsComCertificado(const std::string& pastaPrograma) {
    std::vector<QString> cnpjs;
    std::error_code ec;
    const fs::path pasta = ResolveNoCase(fs::path(pastaPrograma), kPastaCertificados);
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        if (nome.size() == 18 && MinusculasAscii(nome.substr(14)) == ".cfg" && SoNumeros(nome.substr(0, 14)) == nome.substr(0, 14))
            cnpjs.push_back(Q(nome.substr(0, 14)));
    }
    std::sort(cnpjs.begin(), cnpjs.end());
    return cnpjs;
}

ConsultaDFe LeConsulta(const std::string& pastaPrograma, const std::string& cnpj, const char* sigla) {
    ConsultaDFe consulta;
    try {
        consulta.estado = LeEstadoDFe(ArquivoEstadoDFe(pastaPrograma, cnpj, sigla));
        // The documents waiting in the state file are the service's business, not the page's.
        consulta.estado.pendentes.clear();
    } catch (const Error& e) {
        consulta.problema = e.what();
    }
    return consulta;
}

LinhaCertificado LeLinha(const std::string& pastaPrograma, const QString& cnpj, const QString& razaosocial) {
    LinhaCertificado l;
    l.cnpj = cnpj;
    l.razaosocial = razaosocial;
    try {
        if (std::optional<CertificadoEmpresa> guardado = CertificadoDaEmpresa(pastaPrograma, S(cnpj))) {
            const ApagaAoSair apaga(guardado->senha);
            l.uf = guardado->uf;
            l.dados = CertificadoA1(guardado->pfx, guardado->senha).Dados();
        }
    } catch (const Error& e) {
        l.problema = e.what();
    }
    l.nfe = LeConsulta(pastaPrograma, S(cnpj), "nfe");
    l.cte = LeConsulta(pastaPrograma, S(cnpj), "cte");
    return l;
}

bool TemCertificado(const LinhaCertificado& l) { return l.dados || !l.problema.empty(); }

}  // namespace

const std::vector<Estado>& Estados() {
    static const std::vector<Estado> estados{
        {"Acre", "AC", "12"},           {"Alagoas", "AL", "27"},
        {"Amapá", "AP", "16"},          {"Amazonas", "AM", "13"},
        {"Bahia", "BA", "29"},          {"Ceará", "CE", "23"},
        {"Distrito Federal", "DF", "53"}, {"Espírito Santo", "ES", "32"},
        {"Goiás", "GO", "52"},          {"Maranhão", "MA", "21"},
        {"Mato Grosso", "MT", "51"},    {"Mato Grosso do Sul", "MS", "50"},
        {"Minas Gerais", "MG", "31"},   {"Pará", "PA", "15"},
        {"Paraíba", "PB", "25"},        {"Paraná", "PR", "41"},
        {"Pernambuco", "PE", "26"},     {"Piauí", "PI", "22"},
        {"Rio de Janeiro", "RJ", "33"}, {"Rio Grande do Norte", "RN", "24"},
        {"Rio Grande do Sul", "RS", "43"}, {"Rondônia", "RO", "11"},
        {"Roraima", "RR", "14"},        {"Santa Catarina", "SC", "42"},
        {"São Paulo", "SP", "35"},      {"Sergipe", "SE", "28"},
        {"Tocantins", "TO", "17"},
    };
    return estados;
}

PaginaCertificados::PaginaCertificados(QWidget* pai, const QFont& fonte, Assistente& assistente, std::string pastaPrograma,
                                       const TabelaEmpresas& empresas)
    : PaginaAssistente(pai, "pgnCertificados", assistente),
      cdsCertificados([this] { return agora_(); }),
      pastaPrograma_(std::move(pastaPrograma)),
      empresas_(empresas),
      agora_([] { return std::chrono::system_clock::now(); }) {
    imgLogo6 = logo_ = Logo(this, "imgLogo6", 155, 6, 405, 155, true);

    Label30 = Rotulo(this, "Label30", "CERTIFICADOS DIGITAIS DAS EMPRESAS (NF-e e CT-e)", 8, 176, 550, 18);
    QFont titulo = fonte;
    titulo.setBold(true);
    Label30->setFont(titulo);

    dbgCertificados = Grade(this, "dbgCertificados", &cdsCertificados, 8, 198, 550, 154);
    // Two lines in each cell.
    dbgCertificados->verticalHeader()->setDefaultSectionSize(33);
    dbgCertificados->horizontalHeader()->setStretchLastSection(true);
    dbgCertificados->setColumnWidth(0, 130);
    dbgCertificados->setColumnWidth(1, 160);
    dbgCertificados->setTextElideMode(Qt::ElideRight);

    btnImportaCert = Botao(this, "btnImportaCert", "Importar certificado...", 566, 198, 142, 30);
    btnRemoveCert = Botao(this, "btnRemoveCert", "Remover", 566, 236, 142, 30);

    lblDetalheCert = Rotulo(this, "lblDetalheCert", QString(), 8, 360, 700, 90);
    lblDetalheCert->setWordWrap(true);
    lblDetalheCert->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDetalheCert->setTextFormat(Qt::RichText);
    lblDetalheCert->setTextInteractionFlags(Qt::TextSelectableByMouse);

    btnProxCert = Botao(this, "btnProxCert", "PROXIMO", 598, 455, 110, 32);
    btnVoltarCert = Botao(this, "btnVoltarCert", "VOLTAR", 8, 455, 110, 32);

    MontaPainel(fonte);

    Liga(btnImportaCert, [this] { btnImportaCertClick(); });
    Liga(btnRemoveCert, [this] { btnRemoveCertClick(); });
    Liga(btnProxCert, [this] { btnProxCertClick(); });
    Liga(btnVoltarCert, [this] { btnVoltarCertClick(); });
    Liga(btnLocCert, [this] { btnLocCertClick(); });
    Liga(btnConfirmaCert, [this] { btnConfirmaCertClick(); });
    Liga(btnCancelaCert, [this] { btnCancelaCertClick(); });
    connect(dbgCertificados->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { MostraLinha(); });
    // Enter or a double-click on the grid imports (or replaces) the chosen company's certificate.
    LigaGrade(dbgCertificados, [this] { btnImportaCertClick(); });
    MostraLinha();
}

PaginaCertificados::~PaginaCertificados() {
    // The grid goes before the table it shows.
    delete dbgCertificados;
}

void PaginaCertificados::MontaPainel(const QFont& fonte) {
    pnlCertificado = new QFrame(this);
    pnlCertificado->setObjectName("pnlCertificado");
    pnlCertificado->setGeometry(8, 164, 700, 328);

    Rotulo(pnlCertificado, "Label31", "Arquivo do certificado A1 (.pfx ou .p12)", 18, 20);
    edtArqCert = Campo(pnlCertificado, "edtArqCert", 18, 40, 400, 26);
    edtArqCert->setReadOnly(true);
    btnLocCert = BotaoFigura(pnlCertificado, "btnLocCert", Figura::Localizar, "Escolher outro arquivo...", 422, 39, 28);
    btnConfirmaCert = Botao(pnlCertificado, "btnConfirmaCert", "CONFIRMAR", 460, 38, 108, 30);
    btnCancelaCert = Botao(pnlCertificado, "btnCancelaCert", "CANCELAR", 574, 38, 108, 30);

    lblEmpresaCert = Rotulo(pnlCertificado, "lblEmpresaCert", QString(), 18, 74, 664, 18);
    QFont negrito = fonte;
    negrito.setBold(true);
    lblEmpresaCert->setFont(negrito);

    SublinhaAteOFim(Rotulo(pnlCertificado, "Label32", "Senha do certificado e estado da empresa", 18, 104, 664, 18), fonte);
    Rotulo(pnlCertificado, "Label33", "Senha", 18, 134);
    edtSenhaCert = Campo(pnlCertificado, "edtSenhaCert", 66, 130, 210, 24);
    edtSenhaCert->setEchoMode(QLineEdit::Password);
    Rotulo(pnlCertificado, "Label34", "Estado (UF)", 296, 134);
    cmbUfCert = new QComboBox(pnlCertificado);
    cmbUfCert->setObjectName("cmbUfCert");
    cmbUfCert->setGeometry(372, 130, 310, 24);
    cmbUfCert->setMaxVisibleItems(14);
    for (const Estado& e : Estados())
        cmbUfCert->addItem(QString::fromUtf8(e.nome) + " (" + e.sigla + ")", QString::fromLatin1(e.codigo));
    cmbUfCert->setPlaceholderText("Selecione o estado");

    // The password, the state, then CONFIRMAR, as the panel is filled in.
    setTabOrder(edtSenhaCert, cmbUfCert);
    setTabOrder(cmbUfCert, btnConfirmaCert);
    setTabOrder(btnConfirmaCert, btnCancelaCert);

    SublinhaAteOFim(Rotulo(pnlCertificado, "Label35", "Ao confirmar", 18, 172, 664, 18), fonte);
    QLabel* aviso = Rotulo(pnlCertificado, "Label36",
                           QString::fromUtf8("O certificado é aberto com a senha e conferido: ele deve ser um e-CNPJ da "
                                             "empresa (a mesma raiz de CNPJ, matriz ou filial) e estar dentro da validade. "
                                             "O titular, o CNPJ e a validade são mostrados antes de gravar.\n\n"
                                             "O certificado e a senha são gravados protegidos neste computador assim que "
                                             "confirmados, sem esperar o SALVAR, e o serviço passa a usá-los no próximo "
                                             "ciclo. A senha não é mostrada nem guardada em claro."),
                           18, 196, 664, 110);
    aviso->setWordWrap(true);
    aviso->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pnlCertificado->hide();
}

void PaginaCertificados::Montada() {
    // Set once the window's fonts are in place, as on the other pages with a password.
    auto* estiloSenha = new EstiloSenha;
    estiloSenha->setParent(this);
    edtSenhaCert->setStyle(estiloSenha);
}

QWidget* PaginaCertificados::FocoAoChegar(bool) const {
    // Without a company there is nothing to import for: the way on.
    return cdsCertificados.Count() > 0 ? static_cast<QWidget*>(dbgCertificados) : btnProxCert;
}

void PaginaCertificados::showEvent(QShowEvent* event) {
    PaginaAssistente::showEvent(event);
    Executa([this] { Atualiza(); });
}

void PaginaCertificados::btnProxCertClick() { Proximo(); }

void PaginaCertificados::btnVoltarCertClick() { Anterior(); }

int PaginaCertificados::LinhaSelecionada() const {
    if (cdsCertificados.Count() == 0) return -1;
    return dbgCertificados->currentIndex().isValid() ? dbgCertificados->currentIndex().row() : 0;
}

// ---------------------------------------------------------------- the list

void PaginaCertificados::Atualiza() {
    const int antes = LinhaSelecionada();
    const QString escolhida = antes >= 0 ? cdsCertificados.Linha(antes).cnpj : QString();
    std::vector<LinhaCertificado> linhas;
    std::set<QString> vistas;
    for (int row = 0; row < empresas_.Count(); ++row) {
        const Empresa& empresa = empresas_.Linha(row);
        if (!vistas.insert(empresa.cnpj).second) continue;
        linhas.push_back(LeLinha(pastaPrograma_, empresa.cnpj, empresa.razaosocial));
    }
    // A certificate of a company the user does not see still makes the service fetch for it:
    // shown too, so that it can be removed here.
    for (const QString& cnpj : CnpjsComCertificado(pastaPrograma_))
        if (vistas.insert(cnpj).second) linhas.push_back(LeLinha(pastaPrograma_, cnpj, QString()));
    cdsCertificados.Recria(std::move(linhas));
    if (cdsCertificados.Count() > 0) {
        const int row = cdsCertificados.Localiza(escolhida);
        dbgCertificados->selectRow(row >= 0 ? row : 0);
    }
    MostraLinha();
}

void PaginaCertificados::MostraLinha() {
    const int row = LinhaSelecionada();
    const LinhaCertificado* l = row >= 0 ? &cdsCertificados.Linha(row) : nullptr;
    const bool tem = l && TemCertificado(*l);
    btnImportaCert->setText(tem ? QString::fromUtf8("Substituir...") : QString::fromUtf8("Importar certificado..."));
    btnImportaCert->setEnabled(l != nullptr);
    btnRemoveCert->setEnabled(tem);
    if (!l) {
        lblDetalheCert->setText(Html(QString::fromUtf8(
            "Nenhuma empresa na relação. As empresas do usuário aparecem aqui depois de entrar com o e-mail.")));
        return;
    }
    const auto agora = agora_();
    QStringList linhas;
    linhas << "<b>" + Html(FormataCnpj(l->cnpj) + (l->razaosocial.isEmpty() ? QString() : " - " + l->razaosocial)) + "</b>";
    if (l->dados) {
        const DadosCertificado& d = *l->dados;
        linhas << Html(QString::fromUtf8("Certificado de ") + Q(d.titular) + ", CNPJ " + FormataCnpj(Q(d.cnpj)) +
                       QString::fromUtf8(", emitido por ") + Q(d.emissor) + ", estado " + NomeDoEstado(l->uf)) +
                      " &mdash; " + Colorido(TextoValidade(d, agora), GravidadeValidade(d, agora));
    } else if (!l->problema.empty()) {
        linhas << Colorido(QString::fromUtf8("O certificado guardado não pôde ser lido: ") + Q(l->problema) +
                               QString::fromUtf8(". Substitua-o ou remova-o."),
                           Gravidade::Erro);
    } else {
        linhas << Html(QString::fromUtf8("Sem certificado: importe o arquivo A1 (.pfx) da empresa para que o serviço "
                                         "busque as NF-e e os CT-e dela."));
    }
    linhas << "NF-e: " + Colorido(TextoConsulta(l->nfe, agora), GravidadeConsulta(l->nfe));
    linhas << "CT-e: " + Colorido(TextoConsulta(l->cte, agora), GravidadeConsulta(l->cte));
    lblDetalheCert->setText(linhas.join("<br>"));
}

std::optional<QString> PaginaCertificados::EscolheArquivo(const QString& inicio) {
    std::optional<QString> arquivo =
        Dialogos::EscolheArquivo(window(), "Selecione o certificado A1 da empresa", inicio,
                                 "Certificado A1 (*.pfx *.p12 *.PFX *.P12);;Todos os arquivos (*)");
    if (!arquivo) return std::nullopt;
    *arquivo = QDir::toNativeSeparators(*arquivo);
    pastaArquivos_ = QFileInfo(*arquivo).absolutePath();
    return arquivo;
}

void PaginaCertificados::btnImportaCertClick() {
    const int row = LinhaSelecionada();
    if (row < 0) {
        Dialogos::Mensagem(window(), "Nenhuma empresa selecionada");
        return;
    }
    const std::optional<QString> arquivo = EscolheArquivo(pastaArquivos_);
    if (arquivo) AbrePainel(row, *arquivo);
}

void PaginaCertificados::btnRemoveCertClick() {
    const int row = LinhaSelecionada();
    if (row < 0 || !TemCertificado(cdsCertificados.Linha(row))) return;
    const LinhaCertificado& l = cdsCertificados.Linha(row);
    if (!Dialogos::Confirma(window(), QString::fromUtf8("Remover o certificado da empresa ") + FormataCnpj(l.cnpj) +
                                          QString::fromUtf8(" ?  O serviço deixa de buscar as NF-e e os CT-e dela.")))
        return;
    // The company's place in the distribution (LMDFe) stays: a certificate imported again goes on
    // from it instead of asking for every document once more.
    RemoveCertificadoEmpresa(pastaPrograma_, S(l.cnpj));
    Atualiza();
}

// ---------------------------------------------------------------- the panel

void PaginaCertificados::AbrePainel(int row, const QString& arquivo) {
    const LinhaCertificado& l = cdsCertificados.Linha(row);
    editando_ = l.cnpj;
    lblEmpresaCert->setText(QString::fromUtf8("Empresa ") + FormataCnpj(l.cnpj) +
                            (l.razaosocial.isEmpty() ? QString() : " - " + l.razaosocial));
    edtArqCert->setText(arquivo);
    edtSenhaCert->clear();
    cmbUfCert->setCurrentIndex(-1);
    for (int i = 0; i < cmbUfCert->count(); ++i)
        if (cmbUfCert->itemData(i).toString() == Q(l.uf)) cmbUfCert->setCurrentIndex(i);
    pnlCertificado->show();
    pnlCertificado->raise();
    edtSenhaCert->setFocus();
}

void PaginaCertificados::FechaPainel() {
    edtSenhaCert->clear();
    editando_.clear();
    pnlCertificado->hide();
    FocoAoChegar(true)->setFocus();
}

void PaginaCertificados::btnLocCertClick() {
    const std::optional<QString> arquivo = EscolheArquivo(edtArqCert->text());
    if (arquivo) edtArqCert->setText(*arquivo);
}

void PaginaCertificados::btnCancelaCertClick() { FechaPainel(); }

void PaginaCertificados::btnConfirmaCertClick() {
    const int row = cdsCertificados.Localiza(editando_);
    if (row < 0) return FechaPainel();
    const LinhaCertificado& l = cdsCertificados.Linha(row);
    const QString uf = cmbUfCert->currentData().toString();
    if (uf.isEmpty()) {
        Dialogos::Mensagem(window(), QString::fromUtf8("Selecione o estado da empresa"));
        cmbUfCert->setFocus();
        return;
    }
    const fs::path arquivo(S(edtArqCert->text()));
    std::error_code ec;
    const std::uintmax_t tamanho = fs::file_size(arquivo, ec);
    if (ec) {
        Dialogos::Mensagem(window(), QString::fromUtf8("Não foi possível ler o arquivo ") + edtArqCert->text() + ": " +
                                         Q(ec.message()));
        return;
    }
    if (tamanho > kMaxArquivoPfx) {
        Dialogos::Mensagem(window(), QString::fromUtf8("O arquivo é grande demais para ser um certificado A1"));
        return;
    }

    CertificadoEmpresa c;
    const ApagaAoSair apaga(c.senha);
    c.cnpj = S(l.cnpj);
    c.uf = S(uf);
    c.pfx = ReadFileBytes(arquivo);
    {
        const SenhaDigitada senha(edtSenhaCert->text());
        c.senha = senha.get();
    }
    // Where the documents go stays as it was chosen for the certificate replaced.
    try {
        if (std::optional<CertificadoEmpresa> antigo = CertificadoDaEmpresa(pastaPrograma_, c.cnpj)) {
            const ApagaAoSair apagaAntiga(antigo->senha);
            c.pasta = antigo->pasta;
        }
    } catch (const Error&) {
        // One that cannot be read any more is replaced whole.
    }

    DadosCertificado d;
    try {
        d = ConfereCertificado(c, agora_());
    } catch (const ErroCertificado& e) {
        Dialogos::Mensagem(window(), Q(e.what()));
        edtSenhaCert->selectAll();
        edtSenhaCert->setFocus();
        return;
    }
    const auto agora = agora_();
    QString texto = QString::fromUtf8(TemCertificado(l) ? "Substituir o certificado da empresa " : "Importar o certificado para a empresa ") +
                    FormataCnpj(l.cnpj) + " ?\n\n" + QString::fromUtf8("Titular: ") + Q(d.titular) + "\nCNPJ: " +
                    FormataCnpj(Q(d.cnpj)) + QString::fromUtf8("\nEmitido por: ") + Q(d.emissor) +
                    QString::fromUtf8("\nVálido de ") + Q(DataCurta(d.validoDe)) + QString::fromUtf8(" até ") +
                    Q(DataCurta(d.validoAte)) + "\nEstado: " + NomeDoEstado(c.uf);
    if (GravidadeValidade(d, agora) != Gravidade::Normal)
        texto += QString::fromUtf8("\n\nATENÇÃO: ") + TextoValidade(d, agora) +
                 QString::fromUtf8(".  Providencie a renovação do certificado.");
    if (!Dialogos::Confirma(window(), texto)) return;

    GravaCertificadoEmpresa(pastaPrograma_, c);
    FechaPainel();
    Atualiza();
    Dialogos::Mensagem(window(), QString::fromUtf8("Certificado gravado.  O serviço passa a usá-lo no próximo ciclo."));
}

}  // namespace lumbra::setup
