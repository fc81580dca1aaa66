// The certificates' page: each company's A1 certificate imported, replaced and removed through the
// panel, kept only in its protected form, its validity and the last NF-e and CT-e fetch told per
// company in the colour of their urgency.

#include "common/AssinaturaVersao.h"
#include "common/CertificadosEmpresas.h"
#include "service/EstadoDFe.h"
#include "setup/AssistenteTeste.h"
#include "setup/PaginaCertificados.h"
#include "setup/PfxTeste.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using Instante = std::chrono::system_clock::time_point;
using std::chrono::days;
using std::chrono::seconds;

std::string Texto(const QString& q) { return q.toStdString(); }

Instante Local(int ano, int mes, int dia, int hora, int minuto) { return MomentoLocal(ano, mes, dia, hora, minuto); }

const Instante kAgora = Local(2030, 3, 10, 12, 0);

PedidoPfx Alfa() {
    return {"EMPRESA ALFA LTDA:11222333000181", "11222333000181", kAgora - days(10), kAgora + days(700), "senha-alfa"};
}

struct Pagina {
    explicit Pagina(const QWidget& j)
        : pgnCertificados(dynamic_cast<setup::PaginaCertificados*>(Controle<QWidget>(j, "pgnCertificados"))),
          dbgCertificados(Controle<QTableView>(j, "dbgCertificados")),
          btnImportaCert(Controle<QPushButton>(j, "btnImportaCert")),
          btnRemoveCert(Controle<QPushButton>(j, "btnRemoveCert")),
          lblDetalheCert(Controle<QLabel>(j, "lblDetalheCert")),
          pnlCertificado(Controle<QWidget>(j, "pnlCertificado")),
          edtArqCert(Controle<QLineEdit>(j, "edtArqCert")),
          edtSenhaCert(Controle<QLineEdit>(j, "edtSenhaCert")),
          cmbUfCert(Controle<QComboBox>(j, "cmbUfCert")),
          btnConfirmaCert(Controle<QPushButton>(j, "btnConfirmaCert")),
          btnCancelaCert(Controle<QPushButton>(j, "btnCancelaCert")) {}

    setup::PaginaCertificados* pgnCertificados;
    QTableView* dbgCertificados;
    QPushButton *btnImportaCert, *btnRemoveCert;
    QLabel* lblDetalheCert;
    QWidget* pnlCertificado;
    QLineEdit *edtArqCert, *edtSenhaCert;
    QComboBox* cmbUfCert;
    QPushButton *btnConfirmaCert, *btnCancelaCert;

    QVariant Celula(int row, int col, int role = Qt::DisplayRole) const {
        const QAbstractItemModel& m = *dbgCertificados->model();
        return m.data(m.index(row, col), role);
    }
    std::string Detalhe() const {
        QTextDocument html;
        html.setHtml(lblDetalheCert->text());
        return Texto(html.toPlainText());
    }
};

class Certificados : public ::testing::Test {
protected:
    Assistente a;
    Janela* f = nullptr;
    std::unique_ptr<Pagina> p;
    Instante agora = kAgora;

    void SetUp() override {
        f = &a.Abre();
        f->cdsEmpresas.Acrescenta("11222333000181", "EMPRESA ALFA LTDA");
        f->cdsEmpresas.Acrescenta("44555666000177", "EMPRESA BETA LTDA");
        p = std::make_unique<Pagina>(f->form);
        p->pgnCertificados->DefineRelogio([this] { return agora; });
        f->Notebook->setCurrentWidget(p->pgnCertificados);
    }

    std::string Pfx(const std::string& nome, const PedidoPfx& pedido) {
        return a.dir.Write(nome, CriaPfx(pedido)).string();
    }
    fs::path Guardado(const std::string& cnpj) const { return a.dir.path() / "LMCert" / (cnpj + ".cfg"); }

    // The company's row chosen, the file given to the browser, the password and the state typed,
    // then CONFIRMAR; the confirmation is answered `sim`.
    void Importa(int row, const std::string& arquivo, const std::string& senha, const char* estado, bool sim = true) {
        p->dbgCertificados->selectRow(row);
        a.dialogos.Pasta(QString::fromStdString(arquivo));
        p->btnImportaCert->click();
        ASSERT_TRUE(p->pnlCertificado->isVisible());
        p->edtSenhaCert->setText(QString::fromStdString(senha));
        if (estado) p->cmbUfCert->setCurrentIndex(p->cmbUfCert->findText(QString::fromUtf8(estado)));
        a.dialogos.Confirma(sim);
        p->btnConfirmaCert->click();
    }

    // No recorded dialog says the password.
    void NenhumTextoCom(const std::string& senha) {
        for (const auto& pedido : a.dialogos.pedidos) EXPECT_EQ(std::string::npos, Texto(pedido.texto).find(senha)) << Texto(pedido.texto);
    }
};

TEST_F(Certificados, ImportShowsTheCertificateBeforeSavingItProtectedAtOnce) {
    const std::string arquivo = Pfx("alfa.pfx", Alfa());
    EXPECT_EQ("Importar certificado...", Texto(p->btnImportaCert->text()));
    EXPECT_FALSE(p->btnRemoveCert->isEnabled());
    EXPECT_EQ("Sem certificado", Texto(p->Celula(0, 1).toString()));
    EXPECT_EQ(QLineEdit::Password, p->edtSenhaCert->echoMode());

    Importa(0, arquivo, "senha-alfa", "São Paulo (SP)");
    ASSERT_EQ(3u, a.dialogos.pedidos.size());
    EXPECT_EQ(setup::TipoDialogo::Arquivo, a.dialogos.pedidos[0].tipo);
    EXPECT_NE(std::string::npos, Texto(a.dialogos.pedidos[0].filtro).find("*.pfx"));
    EXPECT_EQ(setup::TipoDialogo::Confirmacao, a.dialogos.pedidos[1].tipo);
    const std::string validade = DataCurta(kAgora - days(10)) + " até " + DataCurta(kAgora + days(700));
    EXPECT_EQ("Importar o certificado para a empresa 11.222.333/0001-81 ?\n\nTitular: EMPRESA ALFA LTDA:11222333000181\n"
              "CNPJ: 11.222.333/0001-81\nEmitido por: AC de teste\nVálido de " + validade + "\nEstado: São Paulo (SP)",
              Texto(a.dialogos.pedidos[1].texto));
    EXPECT_EQ(setup::TipoDialogo::Mensagem, a.dialogos.pedidos[2].tipo);
    NenhumTextoCom("senha-alfa");

    // Written at once, before any SALVAR: the password and the file only in their protected form.
    ASSERT_TRUE(fs::exists(Guardado("11222333000181")));
    EXPECT_FALSE(fs::exists(a.dir.path() / "LMPub.dat"));
    const std::string bytes = TempDir::Read(Guardado("11222333000181"));
    EXPECT_EQ(std::string::npos, bytes.find("senha-alfa"));
    EXPECT_EQ(std::string::npos, bytes.find(CodificaBase64(TempDir::Read(arquivo)).substr(0, 40)));
    const std::optional<CertificadoEmpresa> c = CertificadoDaEmpresa(a.dir.folder(), "11222333000181");
    ASSERT_TRUE(c);
    EXPECT_EQ("35", c->uf);
    EXPECT_EQ("senha-alfa", c->senha);
    EXPECT_EQ(TempDir::Read(arquivo), c->pfx);

    // The panel closed with the password gone from it, and the row tells the certificate.
    EXPECT_FALSE(p->pnlCertificado->isVisible());
    EXPECT_TRUE(p->edtSenhaCert->text().isEmpty());
    EXPECT_EQ("EMPRESA ALFA LTDA:11222333000181\nválido até " + DataCurta(kAgora + days(700)),
              Texto(p->Celula(0, 1).toString()));
    EXPECT_EQ("Substituir...", Texto(p->btnImportaCert->text()));
    EXPECT_TRUE(p->btnRemoveCert->isEnabled());
    EXPECT_NE(std::string::npos, p->Detalhe().find("Certificado de EMPRESA ALFA LTDA:11222333000181, CNPJ 11.222.333/0001-81, "
                                                   "emitido por AC de teste, estado São Paulo (SP)"));
}

TEST_F(Certificados, ARefusedFileSaysWhyKeepsThePanelAndWritesNothing) {
    PedidoPfx outraRaiz = Alfa();
    outraRaiz.titular = "EMPRESA BETA LTDA";
    outraRaiz.cnpj = "44555666000177";
    PedidoPfx semCnpj = Alfa();
    semCnpj.titular = "FULANO DE TAL";
    semCnpj.cnpj.clear();
    PedidoPfx vencido = Alfa();
    vencido.ate = kAgora - days(1);
    struct Caso {
        std::string arquivo, senha;
        const char* estado;
        std::string mensagem;
    };
    const std::string vencidoEm = DataCurta(kAgora - days(1));
    const std::vector<Caso> casos{
        {Pfx("alfa.pfx", Alfa()), "errada", "Bahia (BA)", "Senha do certificado incorreta"},
        {Pfx("beta.pfx", outraRaiz), "senha-alfa", "Bahia (BA)",
         "O certificado é do CNPJ 44555666000177, que não é da empresa 11222333000181 (a raiz, os 8 primeiros dígitos, deve "
         "ser a mesma)"},
        {Pfx("pessoa.pfx", semCnpj), "senha-alfa", "Bahia (BA)",
         "O certificado de FULANO DE TAL não informa um CNPJ (não é um e-CNPJ A1)"},
        {Pfx("vencido.pfx", vencido), "senha-alfa", "Bahia (BA)", "O certificado venceu em " + vencidoEm},
        {a.dir.Write("notas.txt", "isto não é um certificado").string(), "senha-alfa", "Bahia (BA)",
         "O arquivo não é um certificado digital A1 (PFX ou P12)"},
        {Pfx("alfa2.pfx", Alfa()), "senha-alfa", nullptr, "Selecione o estado da empresa"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.mensagem);
        Importa(0, c.arquivo, c.senha, c.estado);
        ASSERT_EQ(2u, a.dialogos.pedidos.size());
        EXPECT_EQ(setup::TipoDialogo::Mensagem, a.dialogos.pedidos[1].tipo);
        EXPECT_EQ(c.mensagem, Texto(a.dialogos.pedidos[1].texto));
        NenhumTextoCom(c.senha);
        EXPECT_FALSE(fs::exists(Guardado("11222333000181")));
        EXPECT_TRUE(p->pnlCertificado->isVisible());
        EXPECT_EQ(c.estado ? "edtSenhaCert" : "cmbUfCert", Foco(f->form));
        p->btnCancelaCert->click();
        EXPECT_FALSE(p->pnlCertificado->isVisible());
        EXPECT_TRUE(p->edtSenhaCert->text().isEmpty());
        a.dialogos.pedidos.clear();
        a.dialogos.respostas.clear();
    }
}

TEST_F(Certificados, ReplaceKeepsTheDocumentsFolderAndOnlyOnYes) {
    CertificadoEmpresa antigo{"11222333000181", "29", "C:\\NFE\\ALFA", CriaPfx(Alfa()), "senha-alfa"};
    GravaCertificadoEmpresa(a.dir.folder(), antigo);
    p->pgnCertificados->Atualiza();
    const std::string antes = TempDir::Read(Guardado("11222333000181"));
    EXPECT_EQ("Substituir...", Texto(p->btnImportaCert->text()));

    // The old Windows export (RC2-40) of a renewed certificate.
    PedidoPfx renovado = Alfa();
    renovado.ate = kAgora + days(1000);
    renovado.senha = "senha-alfa-legado";
    renovado.legado = true;
    const std::string arquivo = Pfx("alfa-legado.pfx", renovado);
    Importa(0, arquivo, "senha-alfa-legado", nullptr, false);
    // The state kept is the one offered.
    EXPECT_EQ("Bahia (BA)", Texto(p->cmbUfCert->currentText()));
    ASSERT_EQ(2u, a.dialogos.pedidos.size());
    EXPECT_EQ(0u, Texto(a.dialogos.pedidos[1].texto).find("Substituir o certificado da empresa 11.222.333/0001-81 ?"));
    EXPECT_EQ(antes, TempDir::Read(Guardado("11222333000181")));
    EXPECT_TRUE(p->pnlCertificado->isVisible());

    a.dialogos.Confirma(true);
    p->btnConfirmaCert->click();
    const std::optional<CertificadoEmpresa> c = CertificadoDaEmpresa(a.dir.folder(), "11222333000181");
    ASSERT_TRUE(c);
    EXPECT_EQ("29", c->uf);
    EXPECT_EQ("C:\\NFE\\ALFA", c->pasta);
    EXPECT_EQ("senha-alfa-legado", c->senha);
    EXPECT_EQ(TempDir::Read(arquivo), c->pfx);
    EXPECT_EQ("EMPRESA ALFA LTDA:11222333000181\nválido até " + DataCurta(kAgora + days(1000)),
              Texto(p->Celula(0, 1).toString()));
}

TEST_F(Certificados, RemoveAsksFirstAndKeepsTheFetchPosition) {
    GravaCertificadoEmpresa(a.dir.folder(), {"11222333000181", "35", "", CriaPfx(Alfa()), "senha-alfa"});
    // A certificate of a company the user does not see: the service fetches for it all the same.
    PedidoPfx gama = Alfa();
    gama.cnpj = "77888999000100";
    GravaCertificadoEmpresa(a.dir.folder(), {"77888999000100", "35", "", CriaPfx(gama), "senha-alfa"});
    EstadoDFe estado;
    estado.ultNsu = "000000000000050";
    GravaEstadoDFe(ArquivoEstadoDFe(a.dir.folder(), "11222333000181", "nfe"), estado);
    p->pgnCertificados->Atualiza();
    ASSERT_EQ(3, p->dbgCertificados->model()->rowCount());
    EXPECT_EQ("77.888.999/0001-00\n(fora da relação de empresas)", Texto(p->Celula(2, 0).toString()));

    p->dbgCertificados->selectRow(0);
    a.dialogos.Confirma(false);
    p->btnRemoveCert->click();
    EXPECT_EQ(std::vector<std::string>({"Remover o certificado da empresa 11.222.333/0001-81 ?  O serviço deixa de buscar as "
                                        "NF-e e os CT-e dela."}),
              a.dialogos.Textos());
    EXPECT_TRUE(fs::exists(Guardado("11222333000181")));

    a.dialogos.Confirma(true);
    p->btnRemoveCert->click();
    EXPECT_FALSE(fs::exists(Guardado("11222333000181")));
    EXPECT_EQ("000000000000050", LeEstadoDFe(ArquivoEstadoDFe(a.dir.folder(), "11222333000181", "nfe")).ultNsu);
    EXPECT_EQ("Sem certificado", Texto(p->Celula(0, 1).toString()));
    EXPECT_FALSE(p->btnRemoveCert->isEnabled());

    p->dbgCertificados->selectRow(2);
    a.dialogos.Confirma(true);
    p->btnRemoveCert->click();
    EXPECT_FALSE(fs::exists(Guardado("77888999000100")));
    EXPECT_EQ(2, p->dbgCertificados->model()->rowCount());
}

TEST_F(Certificados, ValidityInTheColourOfItsUrgency) {
    GravaCertificadoEmpresa(a.dir.folder(), {"11222333000181", "35", "", CriaPfx(Alfa()), "senha-alfa"});
    p->pgnCertificados->Atualiza();
    const Instante ate = kAgora + days(700);
    const std::string data = DataCurta(ate);
    struct Caso {
        Instante agora;
        std::string texto;
        std::optional<QColor> cor;
    };
    const QColor aviso = *setup::CorDaGravidade(setup::Gravidade::Aviso);
    const QColor erro = *setup::CorDaGravidade(setup::Gravidade::Erro);
    for (const Caso& c : {Caso{ate - days(31), "válido até " + data, std::nullopt},
                          Caso{ate - days(30), "válido até " + data + " (vence em 30 dias)", aviso},
                          Caso{ate - days(1), "válido até " + data + " (vence em 1 dia)", aviso},
                          Caso{ate - seconds(1), "válido até " + data + " (vence hoje)", aviso},
                          Caso{ate, "vencido em " + data, erro}}) {
        SCOPED_TRACE(c.texto);
        agora = c.agora;
        EXPECT_EQ("EMPRESA ALFA LTDA:11222333000181\n" + c.texto, Texto(p->Celula(0, 1).toString()));
        const QVariant cor = p->Celula(0, 1, Qt::ForegroundRole);
        EXPECT_EQ(c.cor.has_value(), cor.isValid());
        if (c.cor) {
            EXPECT_EQ(*c.cor, cor.value<QColor>());
            // The words under the grid say it in the same colour.
            p->pgnCertificados->Atualiza();
            EXPECT_NE(std::string::npos, Texto(p->lblDetalheCert->text()).find(Texto(c.cor->name())));
        }
    }
}

TEST_F(Certificados, LastFetchOfEachKindAndItsErrors) {
    EstadoDFe nfe;
    nfe.ultimaConsulta = Local(2030, 3, 10, 11, 32);
    nfe.proximaConsulta = Local(2030, 3, 10, 11, 33);
    nfe.ultimoResultado = "138 - Documento localizado";
    GravaEstadoDFe(ArquivoEstadoDFe(a.dir.folder(), "11222333000181", "nfe"), nfe);
    EstadoDFe cte;
    cte.ultimaConsulta = Local(2030, 3, 9, 8, 5);
    cte.proximaConsulta = Local(2030, 3, 10, 12, 40);
    cte.ultimoResultado = "HTTP 500, resposta sem retDistDFeInt";
    GravaEstadoDFe(ArquivoEstadoDFe(a.dir.folder(), "11222333000181", "cte"), cte);
    EstadoDFe bloqueio;
    bloqueio.ultimaConsulta = Local(2030, 3, 10, 11, 50);
    bloqueio.proximaConsulta = Local(2030, 3, 10, 12, 50);
    bloqueio.ultimoResultado = "o serviço bloqueou a empresa por uma hora por consumo indevido (656 - Rejeição: Consumo Indevido)";
    GravaEstadoDFe(ArquivoEstadoDFe(a.dir.folder(), "44555666000177", "nfe"), bloqueio);
    a.dir.Write("LMDFe/44555666000177-cte.json", "{não é json");
    p->pgnCertificados->Atualiza();

    const QColor erro = *setup::CorDaGravidade(setup::Gravidade::Erro);
    const std::string danificado =
        "CT-e: O estado da distribuição em " + ArquivoEstadoDFe(a.dir.folder(), "44555666000177", "cte").string() + " está danificado";
    const std::string bloqueio656 =
        "NF-e: erro: o serviço bloqueou a empresa por uma hora por consumo indevido (656 - Rejeição: Consumo Indevido)";
    // The grid's narrow column says what happened; the words under it also when, and when next.
    struct Caso {
        int row;
        std::string grade, detalhe;
    };
    for (const Caso& c :
         {Caso{0,
               "NF-e: 10/03 11:32 — 138 - Documento localizado\nCT-e: erro: HTTP 500, resposta sem retDistDFeInt",
               "NF-e: última consulta: 10/03 11:32 — 138 - Documento localizado\n"
               "CT-e: erro: HTTP 500, resposta sem retDistDFeInt (última resposta: 09/03 08:05); próxima a partir de 10/03 12:40"},
          Caso{1, bloqueio656 + "\n" + danificado,
               bloqueio656 + " (última resposta: 10/03 11:50); próxima a partir de 10/03 12:50\n" + danificado}}) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(c.grade, Texto(p->Celula(c.row, 2).toString()));
        EXPECT_EQ(c.detalhe, Texto(p->Celula(c.row, 2, Qt::ToolTipRole).toString()));
        EXPECT_EQ(erro, p->Celula(c.row, 2, Qt::ForegroundRole).value<QColor>());
        p->dbgCertificados->selectRow(c.row);
        const std::string detalhe = p->Detalhe();
        EXPECT_NE(std::string::npos, detalhe.find(c.detalhe)) << detalhe;
    }

    // Answers without an error, and a company never asked for, in the normal colour.
    cte.ultimoResultado = "137 - Nenhum documento localizado";
    cte.ultimaConsulta = Local(2030, 3, 10, 11, 5);
    cte.proximaConsulta = Local(2030, 3, 10, 12, 5);
    GravaEstadoDFe(ArquivoEstadoDFe(a.dir.folder(), "11222333000181", "cte"), cte);
    fs::remove(a.dir.path() / "LMDFe/44555666000177-cte.json");
    fs::remove(ArquivoEstadoDFe(a.dir.folder(), "44555666000177", "nfe"));
    p->pgnCertificados->Atualiza();
    EXPECT_EQ("NF-e: 10/03 11:32 — 138 - Documento localizado\nCT-e: 10/03 11:05 — 137 - Nenhum documento localizado",
              Texto(p->Celula(0, 2).toString()));
    EXPECT_EQ("NF-e: última consulta: 10/03 11:32 — 138 - Documento localizado\n"
              "CT-e: última consulta: 10/03 11:05 — 137 - Nenhum documento localizado; próxima a partir de 10/03 12:05",
              Texto(p->Celula(0, 2, Qt::ToolTipRole).toString()));
    EXPECT_EQ("NF-e: ainda não consultada\nCT-e: ainda não consultada", Texto(p->Celula(1, 2).toString()));
    for (int row : {0, 1}) EXPECT_FALSE(p->Celula(row, 2, Qt::ForegroundRole).isValid());
}

TEST(Estados, TheTwentySevenStatesEachWithItsOwnIbgeCode) {
    std::set<std::string> codigos;
    for (const setup::Estado& e : setup::Estados()) {
        EXPECT_TRUE(UfValida(e.codigo)) << e.nome;
        codigos.insert(e.codigo);
    }
    EXPECT_EQ(27u, codigos.size());
}

}  // namespace
}  // namespace lumbra::test
