#include "setup/Aparencia.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace lumbra::setup {

QString EstiloPlano() {
    return QStringLiteral(R"(
QWidget#TfrmPrincipal { background: white; }
QFrame#pnlFundo { background: white; border: 1px solid #9a9a9a; }
QFrame#pnlFim, QFrame#pnlDadosDll, QFrame#Panel1, QFrame#Panel2, QFrame#pnlProvedor { background: white; }
QFrame#pnlOpArq, QFrame#pnlCaixa, QFrame#pnlCertificado { background: white; border: 3px solid black; }

QPushButton {
    background: #2b6cb0; color: white; border: 1px solid #23598f; border-radius: 2px;
    padding: 3px 6px; font-weight: bold;
}
QPushButton:hover { background: #3580cc; }
QPushButton:pressed { background: #1f5288; }
QPushButton:focus { border: 2px solid #f2b705; padding: 2px 5px; }
QPushButton:disabled { background: #c9d3de; color: #f4f6f8; border-color: #b7c2ce; }

QLineEdit {
    background: white; border: 1px solid #9aa8b5; border-radius: 2px; padding: 2px 4px;
    selection-background-color: #2b6cb0;
}
QLineEdit:focus { border: 1px solid #2b6cb0; }
QLineEdit:disabled { background: #eef1f4; color: #6b7580; }

QToolButton { background: transparent; border: 1px solid transparent; border-radius: 3px; }
QToolButton:hover { border: 1px solid #9aa8b5; background: #eef4fa; }

QCheckBox#chbEnviaNovos, QLabel#Label17 { color: blue; }
QLabel#Label2 { color: gray; }
QLabel#Label5 { color: #1a4f8a; }
QLabel#lblCodigo { color: #1a4f8a; }

QTableView#dbgEmpresas, QTableView#dbgCaixas, QTableView#dbgCertificados {
    background: white; gridline-color: #c8d3de; border: 1px solid #9aa8b5;
    selection-background-color: #cfe3f7; selection-color: black;
}
QTableView#dbgEmpresas QHeaderView::section, QTableView#dbgCaixas QHeaderView::section,
QTableView#dbgCertificados QHeaderView::section {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #cdd9e6);
    border: 0px; border-right: 1px solid #b3c0cd; border-bottom: 1px solid #b3c0cd;
    padding: 0px 2px; font-weight: bold;
}
QTableView#dbgEmpresas QTableCornerButton::section, QTableView#dbgCaixas QTableCornerButton::section,
QTableView#dbgCertificados QTableCornerButton::section {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #cdd9e6);
    border: 0px; border-right: 1px solid #b3c0cd; border-bottom: 1px solid #b3c0cd;
}
)");
}

QPixmap DesenhaFigura(Figura figura, int lado) {
    QPixmap pixmap(lado, lado);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal m = lado * 0.12;  // margin
    const QRectF area(m, m, lado - 2 * m, lado - 2 * m);
    const QColor azul(0x2b, 0x6c, 0xb0);
    const QColor vermelho(0xc0, 0x39, 0x2b);
    switch (figura) {
        case Figura::Fechar: {
            p.setPen(Qt::NoPen);
            p.setBrush(vermelho);
            p.drawEllipse(area);
            QPen pen(Qt::white, lado * 0.11, Qt::SolidLine, Qt::RoundCap);
            p.setPen(pen);
            const qreal d = lado * 0.32;
            p.drawLine(QPointF(d, d), QPointF(lado - d, lado - d));
            p.drawLine(QPointF(lado - d, d), QPointF(d, lado - d));
            break;
        }
        case Figura::Atualizar: {
            QPen pen(azul, lado * 0.12, Qt::SolidLine, Qt::RoundCap);
            p.setPen(pen);
            const QRectF arco = area.adjusted(lado * 0.08, lado * 0.08, -lado * 0.08, -lado * 0.08);
            p.drawArc(arco, 60 * 16, 300 * 16);
            // The arrow head at the arc's open end.
            const QPointF ponta(arco.center().x() + arco.width() / 2 * 0.5, arco.top() + arco.height() * 0.067);
            QPainterPath seta;
            seta.moveTo(ponta + QPointF(lado * 0.16, -lado * 0.02));
            seta.lineTo(ponta + QPointF(-lado * 0.06, -lado * 0.16));
            seta.lineTo(ponta + QPointF(-lado * 0.02, lado * 0.14));
            seta.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(azul);
            p.drawPath(seta);
            break;
        }
        case Figura::Localizar: {
            const QColor pasta(0xe8, 0xb0, 0x3a);
            p.setPen(QPen(pasta.darker(140), 1));
            p.setBrush(pasta);
            QPainterPath forma;
            forma.moveTo(area.left(), area.top() + area.height() * 0.2);
            forma.lineTo(area.left() + area.width() * 0.38, area.top() + area.height() * 0.2);
            forma.lineTo(area.left() + area.width() * 0.48, area.top() + area.height() * 0.32);
            forma.lineTo(area.right(), area.top() + area.height() * 0.32);
            forma.lineTo(area.right(), area.bottom() - area.height() * 0.05);
            forma.lineTo(area.left(), area.bottom() - area.height() * 0.05);
            forma.closeSubpath();
            p.drawPath(forma);
            // A magnifier over the folder.
            p.setBrush(QColor(255, 255, 255, 210));
            p.setPen(QPen(azul, lado * 0.08));
            const QPointF centro(area.left() + area.width() * 0.58, area.top() + area.height() * 0.58);
            const qreal raio = area.width() * 0.2;
            p.drawEllipse(centro, raio, raio);
            p.setPen(QPen(azul, lado * 0.1, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(centro + QPointF(raio * 0.75, raio * 0.75), centro + QPointF(raio * 1.7, raio * 1.7));
            break;
        }
        case Figura::Apagar: {
            p.setPen(QPen(vermelho.darker(120), lado * 0.06));
            p.setBrush(QColor(0xf2, 0xd7, 0xd3));
            const QRectF corpo(area.left() + area.width() * 0.15, area.top() + area.height() * 0.25,
                               area.width() * 0.7, area.height() * 0.72);
            p.drawRoundedRect(corpo, lado * 0.05, lado * 0.05);
            p.setPen(QPen(vermelho.darker(120), lado * 0.08, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(area.left(), area.top() + area.height() * 0.15),
                       QPointF(area.right(), area.top() + area.height() * 0.15));
            p.drawLine(QPointF(area.center().x() - area.width() * 0.12, area.top()),
                       QPointF(area.center().x() + area.width() * 0.12, area.top()));
            for (qreal f : {0.35, 0.5, 0.65}) {
                const qreal x = area.left() + area.width() * f;
                p.drawLine(QPointF(x, corpo.top() + corpo.height() * 0.2), QPointF(x, corpo.bottom() - corpo.height() * 0.15));
            }
            break;
        }
    }
    return pixmap;
}

void RotuloClicavel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && aoClicar) aoClicar();
}

void PainelClicavel::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && aoClicar) aoClicar();
}

int EstiloSenha::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const {
    if (hint == SH_LineEdit_PasswordCharacter) return '#';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace lumbra::setup
