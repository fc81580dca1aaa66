#include "setup/TabelaCertificados.h"

#include "common/platform/HoraLocal.h"
#include "setup/TabelaEmpresas.h"

#include <algorithm>
#include <cstdio>

namespace lumbra::setup {

namespace {

using Instante = std::chrono::system_clock::time_point;

QString U(const std::string& texto) { return QString::fromUtf8(texto.data(), static_cast<qsizetype>(texto.size())); }

// "05/06 14:32" in local time.
QString DiaHora(Instante t) {
    const auto tm = HoraLocal(t);
    if (!tm) return "?";
    char texto[32];
    std::snprintf(texto, sizeof texto, "%02d/%02d %02d:%02d", tm->tm_mday, tm->tm_mon + 1, tm->tm_hour, tm->tm_min);
    return texto;
}

// The task writes an answer of the service as "cStat - xMotivo"; only 137 (nothing new) and 138
// (documents found) are answers that went well. Everything else it writes is why a fetch failed.
bool RespostaSemErro(const std::string& resultado) {
    return resultado.rfind("137 - ", 0) == 0 || resultado.rfind("138 - ", 0) == 0;
}

bool NuncaConsultada(const EstadoDFe& e) { return e.ultimoResultado.empty() && e.ultimaConsulta == Instante{}; }

}  // namespace

QString FormataCnpj(const QString& cnpj) {
    if (cnpj.size() != 14) return cnpj;
    for (QChar c : cnpj)
        if (!c.isDigit()) return cnpj;
    return cnpj.left(2) + "." + cnpj.mid(2, 3) + "." + cnpj.mid(5, 3) + "/" + cnpj.mid(8, 4) + "-" + cnpj.mid(12, 2);
}

Gravidade GravidadeValidade(const DadosCertificado& dados, Instante agora) {
    if (dados.validoAte <= agora) return Gravidade::Erro;
    return DiasDeValidade(dados, agora) <= kDiasAvisoValidade ? Gravidade::Aviso : Gravidade::Normal;
}

QString TextoValidade(const DadosCertificado& dados, Instante agora) {
    const QString data = U(DataCurta(dados.validoAte));
    switch (GravidadeValidade(dados, agora)) {
        case Gravidade::Erro: return QString::fromUtf8("vencido em ") + data;
        case Gravidade::Aviso: {
            const long dias = DiasDeValidade(dados, agora);
            return QString::fromUtf8("válido até ") + data +
                   (dias == 0 ? QString::fromUtf8(" (vence hoje)")
                              : QString::fromUtf8(" (vence em %1 dia%2)").arg(dias).arg(dias == 1 ? "" : "s"));
        }
        case Gravidade::Normal: break;
    }
    return QString::fromUtf8("válido até ") + data;
}

Gravidade GravidadeConsulta(const ConsultaDFe& consulta) {
    if (!consulta.problema.empty()) return Gravidade::Erro;
    const EstadoDFe& e = consulta.estado;
    return NuncaConsultada(e) || RespostaSemErro(e.ultimoResultado) ? Gravidade::Normal : Gravidade::Erro;
}

QString TextoConsulta(const ConsultaDFe& consulta, Instante agora, bool curto) {
    if (!consulta.problema.empty()) return U(consulta.problema);
    const EstadoDFe& e = consulta.estado;
    if (NuncaConsultada(e)) return QString::fromUtf8("ainda não consultada");
    if (RespostaSemErro(e.ultimoResultado)) {
        const QString texto = DiaHora(e.ultimaConsulta) + QString::fromUtf8(" — ") + U(e.ultimoResultado);
        if (curto) return texto;
        return QString::fromUtf8("última consulta: ") + texto +
               (e.proximaConsulta > agora ? QString::fromUtf8("; próxima a partir de ") + DiaHora(e.proximaConsulta)
                                          : QString());
    }
    QString texto = QString::fromUtf8("erro: ") + U(e.ultimoResultado);
    if (curto) return texto;
    // A failure leaves the moment of the last answer as it was: it is told as such.
    if (e.ultimaConsulta != Instante{}) texto += QString::fromUtf8(" (última resposta: ") + DiaHora(e.ultimaConsulta) + ")";
    if (e.proximaConsulta > agora) texto += QString::fromUtf8("; próxima a partir de ") + DiaHora(e.proximaConsulta);
    return texto;
}

std::optional<QColor> CorDaGravidade(Gravidade gravidade) {
    switch (gravidade) {
        case Gravidade::Aviso: return QColor(0xa8, 0x5d, 0x00);
        case Gravidade::Erro: return QColor(0xc0, 0x10, 0x10);
        case Gravidade::Normal: break;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- the table

TabelaCertificados::TabelaCertificados(Relogio agora, QObject* parent)
    : QAbstractTableModel(parent), agora_(std::move(agora)) {}

void TabelaCertificados::Recria(std::vector<LinhaCertificado> linhas) {
    beginResetModel();
    linhas_ = std::move(linhas);
    endResetModel();
}

int TabelaCertificados::Localiza(const QString& cnpj) const {
    for (int row = 0; row < Count(); ++row)
        if (Linha(row).cnpj == cnpj) return row;
    return -1;
}

int TabelaCertificados::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

int TabelaCertificados::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant TabelaCertificados::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    const LinhaCertificado& l = Linha(index.row());
    const Instante agora = agora_();
    // Each cell holds two lines: the grid's rows are as high as that.
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case 0:
                return FormataCnpj(l.cnpj) + "\n" +
                       (l.razaosocial.isEmpty() ? QString::fromUtf8("(fora da relação de empresas)") : l.razaosocial);
            case 1:
                if (l.dados) return U(l.dados->titular) + "\n" + TextoValidade(*l.dados, agora);
                if (!l.problema.empty()) return QString::fromUtf8("Certificado ilegível\n") + U(l.problema);
                return QString::fromUtf8("Sem certificado");
            case 2:
                return "NF-e: " + TextoConsulta(l.nfe, agora, true) + "\nCT-e: " + TextoConsulta(l.cte, agora, true);
            default: return {};
        }
    }
    if (role == Qt::ForegroundRole) {
        Gravidade g = Gravidade::Normal;
        if (index.column() == 1) g = l.dados ? GravidadeValidade(*l.dados, agora) : l.problema.empty() ? g : Gravidade::Erro;
        if (index.column() == 2) g = std::max(GravidadeConsulta(l.nfe), GravidadeConsulta(l.cte));
        if (const auto cor = CorDaGravidade(g)) return *cor;
        return {};
    }
    if (role == Qt::ToolTipRole && index.column() == 1) return data(index, Qt::DisplayRole);
    if (role == Qt::ToolTipRole && index.column() == 2)
        return "NF-e: " + TextoConsulta(l.nfe, agora) + "\nCT-e: " + TextoConsulta(l.cte, agora);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignVCenter | Qt::AlignLeft);
    return {};
}

QVariant TabelaCertificados::headerData(int section, Qt::Orientation orientation, int role) const {
    static const QString titulos[] = {"EMPRESA", "CERTIFICADO", QString::fromUtf8("ÚLTIMA CONSULTA")};
    if (orientation != Qt::Horizontal || section < 0 || section >= 3) return {};
    return TituloDaColuna(titulos[section], role);
}

Qt::ItemFlags TabelaCertificados::flags(const QModelIndex& index) const {
    return index.isValid() ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::NoItemFlags;
}

}  // namespace lumbra::setup
