#pragma once
// The wizard's look: a flat skin (one style sheet over the whole window), the drawn pictures of
// its picture buttons, and the small widgets that the toolkit lacks (a label and a panel that
// react to a click).

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QProxyStyle>
#include <QString>

#include <functional>

namespace lumbra::setup {

// The style sheet of the flat skin.
QString EstiloPlano();

enum class Figura { Fechar, Atualizar, Localizar, Apagar };
// A picture of `lado` x `lado` pixels, drawn here so that the program needs no picture files.
QPixmap DesenhaFigura(Figura figura, int lado);

class RotuloClicavel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> aoClicar;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class PainelClicavel : public QFrame {
public:
    using QFrame::QFrame;
    std::function<void()> aoClicar;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Shows every character of a password field as "#".
class EstiloSenha : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

}  // namespace lumbra::setup
