#pragma once
// The in-memory company table cdsEmpresas: one row per company the user may send files for, with
// the read folder and after-send action chosen for it. Each field has a width in characters and a
// longer value is cut to it. Shown read-only by the grid dbgEmpresas.

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <vector>

namespace lumbra::setup {

struct Empresa {
    QString cnpj;         // 14
    QString razaosocial;  // 60
    QString pasta;        // 150: folder, separator and mask; empty = not configured
    QString apaga;        // 3: "1" delete after sending, "0" keep
};

inline constexpr int kLarguraCnpj = 14;
inline constexpr int kLarguraRazaoSocial = 60;
inline constexpr int kLarguraPasta = 150;
inline constexpr int kLarguraApaga = 3;

// What a grid's title cell shows for `role`: the title, centred and bold.
QVariant TituloDaColuna(const QString& titulo, int role);

// The text cut to `width` characters (never inside a character of two UTF-16 units).
QString CortaLargura(const QString& text, int width);

class TabelaEmpresas : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Empties the table (close, create, open).
    void Recria();
    void Acrescenta(const QString& cnpj, const QString& razaosocial);
    // The first row whose cnpj equals `cnpj`, or -1.
    int Localiza(const QString& cnpj) const;
    // Sets pasta and apaga of a row, each cut to its width.
    void Edita(int row, const QString& pasta, const QString& apaga);
    // Deletes a row. Throws Error with the data layer's text when the table is empty.
    void Apaga(int row);

    int Count() const { return static_cast<int>(linhas_.size()); }
    const Empresa& Linha(int row) const { return linhas_.at(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void Indexa();

    std::vector<Empresa> linhas_;
    QHash<QString, int> primeira_;  // cnpj -> its first row
};

}  // namespace lumbra::setup
