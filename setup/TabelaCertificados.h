#pragma once
// The in-memory table cdsCertificados: one row per company, with the A1 certificate kept for it in
// LMCert (or none) and where its NF-e and CT-e distribution stands (LMDFe). Shown read-only by the
// grid dbgCertificados, and in words, line by line, for the row chosen.

#include "common/CertificadoA1.h"
#include "service/EstadoDFe.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumbra::setup {

// What a row says of one kind of document; `problema` when its state file cannot be read.
struct ConsultaDFe {
    EstadoDFe estado;
    std::string problema;
};

struct LinhaCertificado {
    QString cnpj;         // 14 digits
    QString razaosocial;  // empty for a certificate of a company the user does not see
    std::optional<DadosCertificado> dados;  // none: no certificate, or one that cannot be read
    std::string uf;                         // of the certificate kept
    std::string problema;                   // why the certificate kept cannot be read
    ConsultaDFe nfe, cte;
};

// How urgent a text is: the grid and the panel colour it.
enum class Gravidade { Normal, Aviso, Erro };

// A certificate that expires within this many days is told in the warning colour.
inline constexpr long kDiasAvisoValidade = 30;

// "11.222.333/0001-81"; a value that is not 14 digits as it stands.
QString FormataCnpj(const QString& cnpj);

// "válido até 12/05/2027", "válido até 20/06/2025 (vence em 12 dias)", "vencido em 01/02/2025".
QString TextoValidade(const DadosCertificado& dados, std::chrono::system_clock::time_point agora);
Gravidade GravidadeValidade(const DadosCertificado& dados, std::chrono::system_clock::time_point agora);

// One kind's last fetch: "última consulta: 05/06 14:32 — 138 - Documento localizado", the error of
// the last attempt, or that none was made yet; and when the next may be made, if later than `agora`.
// `curto`, for the grid's narrow column: "05/06 14:32 — 138 - Documento localizado" or "erro: ...",
// without the moments around them.
QString TextoConsulta(const ConsultaDFe& consulta, std::chrono::system_clock::time_point agora, bool curto = false);
Gravidade GravidadeConsulta(const ConsultaDFe& consulta);

// The colour of a text of that gravity; none for normal text.
std::optional<QColor> CorDaGravidade(Gravidade gravidade);

class TabelaCertificados : public QAbstractTableModel {
public:
    using Relogio = std::function<std::chrono::system_clock::time_point()>;

    explicit TabelaCertificados(Relogio agora, QObject* parent = nullptr);

    void Recria(std::vector<LinhaCertificado> linhas);
    // The row of the company, or -1.
    int Localiza(const QString& cnpj) const;

    int Count() const { return static_cast<int>(linhas_.size()); }
    const LinhaCertificado& Linha(int row) const { return linhas_.at(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    Relogio agora_;
    std::vector<LinhaCertificado> linhas_;
};

}  // namespace lumbra::setup
