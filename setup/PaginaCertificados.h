#pragma once
// pgnCertificados: the A1 certificate of each company, with which the service fetches the NF-e and
// CT-e issued to it, and where that fetch stands. A certificate is imported, replaced or removed
// here, in the panel pnlCertificado: the PFX file, its password and the company's state.
//
// A certificate is written (LMCert, protected) as soon as it is confirmed, not at SALVAR: the
// service reads LMCert at every cycle without being stopped, and the password then lives in the
// wizard only for the moment of the check, instead of until a SALVAR that might never come.

#include "setup/PaginaAssistente.h"
#include "setup/TabelaCertificados.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;

namespace lumbra::setup {

class TabelaEmpresas;

// The states, by name, with their IBGE codes (what the requests send as the author's state).
struct Estado {
    const char* nome;
    const char* sigla;
    const char* codigo;
};
const std::vector<Estado>& Estados();

class PaginaCertificados : public PaginaAssistente {
public:
    using Relogio = std::function<std::chrono::system_clock::time_point()>;

    // `empresas`: the user's companies (the folders' page keeps them). `pastaPrograma`: where LMCert
    // and LMDFe lie.
    PaginaCertificados(QWidget* pai, const QFont& fonte, Assistente& assistente, std::string pastaPrograma,
                       const TabelaEmpresas& empresas);
    ~PaginaCertificados() override;

    void btnImportaCertClick();
    void btnRemoveCertClick();
    void btnLocCertClick();
    void btnConfirmaCertClick();
    void btnCancelaCertClick();
    void btnProxCertClick();
    void btnVoltarCertClick();

    // Reads the companies, their certificates and their fetches again; the row chosen stays chosen.
    void Atualiza();
    // The clock the validity and the next fetch are told against (the system's by default).
    void DefineRelogio(Relogio relogio) { agora_ = std::move(relogio); }

    QWidget* FocoAoChegar(bool avancando) const override;
    void Montada() override;

    TabelaCertificados cdsCertificados;

    QLabel* imgLogo6 = nullptr;
    QLabel* Label30 = nullptr;
    QTableView* dbgCertificados = nullptr;
    QPushButton* btnImportaCert = nullptr;
    QPushButton* btnRemoveCert = nullptr;
    QLabel* lblDetalheCert = nullptr;
    QPushButton* btnProxCert = nullptr;
    QPushButton* btnVoltarCert = nullptr;
    QFrame* pnlCertificado = nullptr;
    QLabel* lblEmpresaCert = nullptr;
    QLineEdit* edtArqCert = nullptr;
    QToolButton* btnLocCert = nullptr;
    QLineEdit* edtSenhaCert = nullptr;
    QComboBox* cmbUfCert = nullptr;
    QPushButton* btnConfirmaCert = nullptr;
    QPushButton* btnCancelaCert = nullptr;

protected:
    // Arriving here, forward or back, or opening the window over it: LMCert and LMDFe may have
    // changed (the service, a technician's import) and the companies too.
    void showEvent(QShowEvent* event) override;

private:
    void MontaPainel(const QFont& fonte);
    void AbrePainel(int row, const QString& arquivo);
    void FechaPainel();
    int LinhaSelecionada() const;
    // The buttons and the words under the grid for the row chosen.
    void MostraLinha();
    std::optional<QString> EscolheArquivo(const QString& inicio);

    std::string pastaPrograma_;
    const TabelaEmpresas& empresas_;
    Relogio agora_;
    QString editando_;   // the company whose certificate the panel imports
    QString pastaArquivos_;  // where the file browser last found a certificate
};

}  // namespace lumbra::setup
