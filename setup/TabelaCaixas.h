#pragma once
// The in-memory mailbox table cdsCaixas: one row per imapserver record, whose attachments the
// service's mail task saves into a folder. Shown read-only by the grid dbgCaixas.

#include "common/ArquivoInstrucoes.h"

#include <QAbstractTableModel>
#include <QString>

#include <string>
#include <vector>

namespace lumbra::setup {

struct Caixa {
    CamposImap campos;
    // The record as LMPub.dat holds it, while the mailbox is not changed here; empty for a
    // mailbox added or changed in this run.
    std::string linha;
    QString situacao;  // whether it can sign in: authorised, to be authorised, with a password
};

class TabelaCaixas : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void Recria();
    // The row of the new mailbox.
    int Acrescenta(Caixa caixa);
    void Troca(int row, Caixa caixa);
    void Apaga(int row);

    int Count() const { return static_cast<int>(linhas_.size()); }
    const Caixa& Linha(int row) const { return linhas_.at(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<Caixa> linhas_;
};

// How the grid names the mailbox's provider: "Microsoft 365", "Gmail", or "Outro: " and the server.
QString NomeDoProvedor(const CamposImap& campos);

}  // namespace lumbra::setup
