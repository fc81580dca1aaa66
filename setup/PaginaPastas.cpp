#include "setup/PaginaPastas.h"

#include "common/FileNames.h"
#include "common/Rotinas.h"
#include "common/platform/Separadores.h"
#include "setup/Controles.h"
#include "setup/Dialogos.h"

#include <QDir>
#include <QEvent>
#include <QHeaderView>
#include <QTableView>

#include <filesystem>
#include <optional>

namespace lumbra::setup {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

PaginaPastas::PaginaPastas(QWidget* pai, const QFont& fonte, Assistente& assistente, ContaServidor& conta)
    : PaginaAssistente(pai, "pgnPastas", assistente), conta_(conta) {
    imgLogo3 = logo_ = Logo(this, "imgLogo3", 155, 6, 405, 155, true);

    btnSalvar = Botao(this, "btnSalvar", "SALVAR", 598, 455, 110, 32);

    dbgEmpresas = Grade(this, "dbgEmpresas", &cdsEmpresas, 8, 198, 700, 206);
    dbgEmpresas->setColumnWidth(0, 92);
    dbgEmpresas->setColumnWidth(1, 155);
    dbgEmpresas->setColumnWidth(2, 324);
    dbgEmpresas->setColumnWidth(3, 64);

    btnVoltar4 = Botao(this, "btnVoltar4", "VOLTAR", 8, 455, 110, 32);
    imgRefresh = BotaoFigura(this, "imgRefresh", Figura::Atualizar, QString::fromUtf8("Atualizar relação de empresas..."),
                             614, 166, 28);
    imgLocFile = BotaoFigura(this, "imgLocFile", Figura::Localizar, "Localizar pasta...", 646, 166, 28);
    imgDel = BotaoFigura(this, "imgDel", Figura::Apagar, "Apagar empresa...", 678, 166, 28);
    Label14 = Rotulo(this, "Label14",
                     QString::fromUtf8("ATENÇÃO: Somente serão consideradas as empresas em que for informado a pasta de "
                                       "leitura dos arquivos"),
                     8, 410, 700, 36);
    Label14->setWordWrap(true);
    Label14->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    MontaPainelOpcoes(fonte);

    Liga(btnSalvar, [this] { btnSalvarClick(); });
    Liga(btnVoltar4, [this] { btnVoltar4Click(); });
    Liga(imgRefresh, [this] { imgRefreshClick(); });
    Liga(imgLocFile, [this] { imgLocFileClick(); });
    Liga(imgDel, [this] { imgDelClick(); });
    Liga(btnConfirmaArq, [this] { btnConfirmaArqClick(); });
    Liga(btnCancelaArq, [this] { btnCancelaArqClick(); });
    for (QRadioButton* radio : {rdbTpArqTodos, rdbTpArqXml, rdbTpArqTxt, rdbTpArqPdf, rdbTpArqOutros})
        Liga(radio, [this] { Panel1Click(); });
    for (QRadioButton* radio : {rdbOpArqApagar, rdbOpArqManter}) Liga(radio, [this] { Panel2Click(); });
    Panel1->aoClicar = [this] { Executa([this] { Panel1Click(); }); };
    Panel2->aoClicar = [this] { Executa([this] { Panel2Click(); }); };

    // A double-click anywhere on the grid, also on an empty one, chooses the folder; so does Enter
    // on the grid, the keyboard's way to it (the picture buttons take no focus).
    LigaGrade(dbgEmpresas, [this] { imgLocFileClick(); });
}

PaginaPastas::~PaginaPastas() {
    // The grid goes before the table it shows.
    delete dbgEmpresas;
}

void PaginaPastas::MontaPainelOpcoes(const QFont& fonte) {
    pnlOpArq = new QFrame(this);
    pnlOpArq->setObjectName("pnlOpArq");
    pnlOpArq->setGeometry(8, 164, 700, 328);

    Rotulo(pnlOpArq, "Label16", QString::fromUtf8("Localização dos arquivos"), 18, 26);
    edtLocArq = Campo(pnlOpArq, "edtLocArq", 18, 46, 432, 26);
    btnConfirmaArq = Botao(pnlOpArq, "btnConfirmaArq", "CONFIRMAR", 460, 44, 108, 30);
    btnCancelaArq = Botao(pnlOpArq, "btnCancelaArq", "CANCELAR", 574, 44, 108, 30);

    SublinhaAteOFim(Rotulo(pnlOpArq, "Label15", "Selecione o tipo de arquivo a ser enviado", 18, 110, 664, 18), fonte);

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

    SublinhaAteOFim(Rotulo(pnlOpArq, "Label18", QString::fromUtf8("O que deseja fazer com o arquivo após o envio ?"), 18,
                           214, 664, 18),
                    fonte);

    Panel2 = new PainelClicavel(pnlOpArq);
    Panel2->setObjectName("Panel2");
    Panel2->setGeometry(18, 238, 664, 44);
    rdbOpArqApagar = Radio(Panel2, "rdbOpArqApagar", "Apagar o arquivo da pasta", 6, 11, 220);
    rdbOpArqManter = Radio(Panel2, "rdbOpArqManter", "Manter na pasta", 242, 11, 160);
    rdbOpArqManter->setChecked(true);
    pnlOpArq->hide();
}

QWidget* PaginaPastas::FocoAoChegar(bool avancando) const { return avancando ? dbgEmpresas : nullptr; }

int PaginaPastas::LinhaSelecionada() const {
    return dbgEmpresas->currentIndex().isValid() ? dbgEmpresas->currentIndex().row() : 0;
}

void PaginaPastas::btnSalvarClick() { assistente_.SalvaDadosCfg(); }

void PaginaPastas::btnVoltar4Click() { Anterior(); }

// ---------------------------------------------------------------- companies

void PaginaPastas::CarregaEmpresas() {
    cdsEmpresas.Recria();
    for (const EmpresaDoServidor& empresa : conta_.Empresas(assistente_.EmailDoUsuario()))
        cdsEmpresas.Acrescenta(Q(empresa.cnpj), Q(empresa.razaosocial));
    assistente_.LeDados(std::string(RegistroPublicar::kTipo));
    if (cdsEmpresas.Count() > 0) dbgEmpresas->selectRow(0);
}

void PaginaPastas::LePublicar(const ArquivoInstrucoes& arquivo) {
    for (const RegistroPublicar& registro : arquivo.Registros<RegistroPublicar>()) {
        const int row = cdsEmpresas.Localiza(Q(registro.Cnpj()));
        if (row < 0) continue;
        cdsEmpresas.Edita(row, Q(MaiusculasAscii(registro.Pasta())), Q(registro.Acao()));
        grafiaLida_[cdsEmpresas.Linha(row).cnpj + "|" + cdsEmpresas.Linha(row).pasta] = registro.Pasta();
    }
}

void PaginaPastas::imgRefreshClick() {
    if (!Dialogos::Confirma(window(), "Recarregar as empresas pode apagar o caminho especificado. Confirma ?")) return;
    try {
        conta_.Conecta();
        CarregaEmpresas();
    } catch (const ErroConexao&) {
        Dialogos::Mensagem(window(), QString::fromUtf8(kServidorNaoResponde));
    }
}

void PaginaPastas::imgDelClick() {
    if (!Dialogos::Confirma(window(), "Deseja excluir a empresa selecionada ?")) return;
    cdsEmpresas.Apaga(LinhaSelecionada());
}

bool PaginaPastas::GravaRegistros(ArquivoInstrucoes& arquivo) const {
    std::vector<RegistroPublicar> novos;
    QString ausentes;
    for (int row = 0; row < cdsEmpresas.Count(); ++row) {
        const Empresa& empresa = cdsEmpresas.Linha(row);
        if (empresa.pasta.trimmed().isEmpty()) continue;
        if (!CabeNaLinha(empresa.pasta)) {
            Dialogos::Mensagem(window(), TextoPastaInvalida() + "\n" + empresa.cnpj + ": " + empresa.pasta);
            return false;
        }
        int corte = static_cast<int>(empresa.pasta.size()) - 1;
        while (corte >= 0 && !EhSeparador(empresa.pasta.at(corte))) --corte;
        const std::optional<fs::path> pasta =
            corte < 0 ? std::nullopt : PastaExistente(fs::path(S(empresa.pasta.left(corte + 1))));
        std::string escrita;
        if (pasta) {
            escrita = S(ComSeparador(Q(pasta->string()))) + S(empresa.pasta.mid(corte + 1));
        } else {
            // A folder missing now (a drive not connected, a folder renamed) keeps its company's
            // line, as LMPub.dat spelt it: the service sends its files once it is there again.
            ausentes += "\n" + empresa.cnpj + ": " + empresa.pasta;
            const auto lida = grafiaLida_.find(empresa.cnpj + "|" + empresa.pasta);
            escrita = lida != grafiaLida_.end() ? lida.value() : S(empresa.pasta);
        }
        novos.push_back(RegistroPublicar::Monta(S(empresa.cnpj), escrita, S(empresa.apaga)));
    }
    if (!ausentes.isEmpty() &&
        !Dialogos::Confirma(window(), QString::fromUtf8("As pastas abaixo não existem neste computador:") + ausentes +
                                          QString::fromUtf8("\nOs arquivos serão enviados quando elas existirem.  "
                                                            "Deseja salvar assim mesmo ?")))
        return false;
    for (RegistroPublicar& registro : novos) arquivo.Acrescenta(std::move(registro));
    return true;
}

bool PaginaPastas::EscreveRegistro(const LinhaInstrucao& linha) const {
    return std::holds_alternative<RegistroPublicar>(linha);
}

// ---------------------------------------------------------------- folder options

void PaginaPastas::MarcaPorCodigo(QRadioButton* radio) {
    radio->setChecked(true);
    // As a click would: the handler of the radio group runs.
    if (radio->parentWidget() == Panel1) Panel1Click();
    if (radio->parentWidget() == Panel2) Panel2Click();
}

void PaginaPastas::imgLocFileClick() {
    if (cdsEmpresas.Count() == 0) {
        Dialogos::Mensagem(window(), "Nenhuma empresa selecionada para configurar a pasta");
        dbgEmpresas->setFocus();
        return;
    }
    const std::optional<QString> pasta = Dialogos::EscolhePasta(window(), "Selecione a pasta", Q(pPathEnvio));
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

void PaginaPastas::Panel1Click() { edtTpExt->setEnabled(rdbTpArqOutros->isChecked()); }

void PaginaPastas::Panel2Click() {
    if (!rdbOpArqApagar->isChecked()) return;
    Dialogos::Mensagem(window(), QString::fromUtf8(
                                     "ATENÇÃO:  Ao selecionar esta opção fique ciente de que os arquivos após serem "
                                     "transmitidos, serão permamentemente removidos da pasta informada, não sendo "
                                     "possível recupera-los mais.  Nem mesmo na Lixeira do Windows"));
}

void PaginaPastas::btnConfirmaArqClick() {
    const int row = LinhaSelecionada();
    if (row >= cdsEmpresas.Count()) return;
    QString pasta = cdsEmpresas.Linha(row).pasta;
    const QString base = ComSeparador(Q(pPathEnvio));
    if (rdbTpArqXml->isChecked()) pasta = base + "*.xml";
    else if (rdbTpArqTxt->isChecked()) pasta = base + "*.txt";
    else if (rdbTpArqPdf->isChecked()) pasta = base + "*.pdf";
    else if (rdbTpArqTodos->isChecked()) pasta = base + "*.*";
    else if (rdbTpArqOutros->isChecked()) pasta = base + edtTpExt->text();
    if (!CabeNaLinha(pasta)) {
        Dialogos::Mensagem(window(), TextoPastaInvalida());
        return;
    }
    // A folder typed in the browser may not exist: no file of it could be sent.
    if (!PastaExistente(fs::path(pPathEnvio))) {
        Dialogos::Mensagem(window(), QString::fromUtf8("A pasta ") + Q(pPathEnvio) +
                                         QString::fromUtf8(" não existe.  Escolha uma pasta existente."));
        return;
    }
    cdsEmpresas.Edita(row, pasta, rdbOpArqApagar->isChecked() ? "1" : "0");
    pnlOpArq->hide();
    dbgEmpresas->setFocus();
}

void PaginaPastas::btnCancelaArqClick() {
    edtLocArq->clear();
    MarcaPorCodigo(rdbTpArqTodos);
    edtTpExt->clear();
    pnlOpArq->hide();
    dbgEmpresas->setFocus();
}

}  // namespace lumbra::setup
