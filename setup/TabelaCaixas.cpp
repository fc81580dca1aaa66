#include "setup/TabelaCaixas.h"

#include "common/OAuth2.h"

#include <QFont>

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
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
            case 0: return QString("E-MAIL");
            case 1: return QString("PROVEDOR");
            case 2: return QString("PASTA DOS ANEXOS");
            case 3: return QString::fromUtf8("SITUAÇÃO");
            default: return {};
        }
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignCenter);
    if (role == Qt::FontRole) {
        QFont font;
        font.setBold(true);
        return font;
    }
    return {};
}

Qt::ItemFlags TabelaCaixas::flags(const QModelIndex& index) const {
    return index.isValid() ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::NoItemFlags;
}

}  // namespace lumbra::setup
