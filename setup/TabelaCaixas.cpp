#include "setup/TabelaCaixas.h"

#include "common/OAuth2.h"
#include "setup/TabelaEmpresas.h"

namespace lumbra::setup {

QString NomeDoProvedor(const CamposImap& campos) {
    const std::optional<ProvedorOAuth> provedor = ProvedorDoCampo(campos.autenticacao);
    if (!provedor) return QString::fromUtf8(("Outro: " + campos.host).c_str());
    return *provedor == ProvedorOAuth::Microsoft ? QString("Microsoft 365") : QString("Gmail");
}

void TabelaCaixas::Recria() {
    beginResetModel();
    linhas_.clear();
    endResetModel();
}

int TabelaCaixas::Acrescenta(Caixa caixa) {
    const int row = Count();
    beginInsertRows({}, row, row);
    linhas_.push_back(std::move(caixa));
    endInsertRows();
    return row;
}

void TabelaCaixas::Troca(int row, Caixa caixa) {
    linhas_.at(static_cast<std::size_t>(row)) = std::move(caixa);
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TabelaCaixas::Apaga(int row) {
    if (row < 0 || row >= Count()) return;
    beginRemoveRows({}, row, row);
    linhas_.erase(linhas_.begin() + row);
    endRemoveRows();
}

int TabelaCaixas::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

int TabelaCaixas::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant TabelaCaixas::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    const Caixa& caixa = linhas_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case 0: return QString::fromStdString(caixa.campos.login);
            case 1: return NomeDoProvedor(caixa.campos);
            case 2: return QString::fromStdString(caixa.campos.pasta);
            case 3: return caixa.situacao;
            default: return {};
        }
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignVCenter | Qt::AlignLeft);
    return {};
}

QVariant TabelaCaixas::headerData(int section, Qt::Orientation orientation, int role) const {
    static const QString titulos[] = {"E-MAIL", "PROVEDOR", "PASTA DOS ANEXOS", QString::fromUtf8("SITUAÇÃO")};
    if (orientation != Qt::Horizontal || section < 0 || section >= 4) return {};
    return TituloDaColuna(titulos[section], role);
}

Qt::ItemFlags TabelaCaixas::flags(const QModelIndex& index) const {
    return index.isValid() ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::NoItemFlags;
}

}  // namespace lumbra::setup
