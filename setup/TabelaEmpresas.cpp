#include "setup/TabelaEmpresas.h"

#include "common/Error.h"

#include <QFont>

namespace lumbra::setup {

QString CortaLargura(const QString& text, int width) {
    int units = 0;
    for (int chars = 0; units < text.size() && chars < width; ++chars) {
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    }
    return text.left(units);
}

void TabelaEmpresas::Recria() {
    beginResetModel();
    linhas_.clear();
    primeira_.clear();
    endResetModel();
}

void TabelaEmpresas::Acrescenta(const QString& cnpj, const QString& razaosocial) {
    const int row = Count();
    beginInsertRows({}, row, row);
    linhas_.push_back({CortaLargura(cnpj, kLarguraCnpj), CortaLargura(razaosocial, kLarguraRazaoSocial), {}, {}});
    if (!primeira_.contains(linhas_.back().cnpj)) primeira_.insert(linhas_.back().cnpj, row);
    endInsertRows();
}

int TabelaEmpresas::Localiza(const QString& cnpj) const { return primeira_.value(cnpj, -1); }

void TabelaEmpresas::Indexa() {
    primeira_.clear();
    for (int row = Count() - 1; row >= 0; --row) primeira_.insert(linhas_[static_cast<std::size_t>(row)].cnpj, row);
}

void TabelaEmpresas::Edita(int row, const QString& pasta, const QString& apaga) {
    Empresa& linha = linhas_.at(static_cast<std::size_t>(row));
    linha.pasta = CortaLargura(pasta, kLarguraPasta);
    linha.apaga = CortaLargura(apaga, kLarguraApaga);
    emit dataChanged(index(row, 2), index(row, 3));
}

void TabelaEmpresas::Apaga(int row) {
    if (linhas_.empty()) throw Error("Cannot perform this operation on an empty dataset");
    if (row < 0 || row >= Count()) return;
    beginRemoveRows({}, row, row);
    linhas_.erase(linhas_.begin() + row);
    Indexa();
    endRemoveRows();
}

int TabelaEmpresas::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

int TabelaEmpresas::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant TabelaEmpresas::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    const Empresa& linha = linhas_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case 0: return linha.cnpj;
            case 1: return linha.razaosocial;
            case 2: return linha.pasta;
            case 3: return linha.apaga;
            default: return {};
        }
    }
    if (role == Qt::TextAlignmentRole) {
        const bool centrada = index.column() == 0 || index.column() == 3;
        return QVariant::fromValue(Qt::AlignVCenter | (centrada ? Qt::AlignHCenter : Qt::AlignLeft));
    }
    return {};
}

QVariant TituloDaColuna(const QString& titulo, int role) {
    if (role == Qt::DisplayRole) return titulo;
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignCenter);
    if (role == Qt::FontRole) {
        QFont font;
        font.setBold(true);
        return font;
    }
    return {};
}

QVariant TabelaEmpresas::headerData(int section, Qt::Orientation orientation, int role) const {
    static const QString titulos[] = {"CNPJ", QString::fromUtf8("RAZÃO SOCIAL"), "PASTA DE LEITURA", "APG *"};
    if (orientation != Qt::Horizontal || section < 0 || section >= 4) return {};
    return TituloDaColuna(titulos[section], role);
}

Qt::ItemFlags TabelaEmpresas::flags(const QModelIndex& index) const {
    return index.isValid() ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::NoItemFlags;
}

}  // namespace lumbra::setup
