#pragma once
// What the wizard's pages build their controls with: one function per kind of control (named,
// placed, in the skin's manner), the keys of the single-line fields, and the small helpers the
// pages share.

#include "setup/Aparencia.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QTableView>
#include <QToolButton>

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace lumbra::setup {

QString Q(std::string_view text);
std::string S(const QString& text);

// A label with its text; at (x, y) in its natural size, or in the given box.
QLabel* Rotulo(QWidget* pai, const char* nome, const QString& texto, int x, int y, int w = -1, int h = -1);
QLineEdit* Campo(QWidget* pai, const char* nome, int x, int y, int w, int h = 24);
// A push button that is never a default button; Enter or Space presses it when it has the focus.
QPushButton* Botao(QWidget* pai, const char* nome, const QString& texto, int x, int y, int w = 110, int h = 30);
QRadioButton* Radio(QWidget* pai, const char* nome, const QString& texto, int x, int y, int w);
// A picture button: no keyboard focus, raised only under the mouse.
QToolButton* BotaoFigura(QWidget* pai, const char* nome, Figura figura, const QString& dica, int x, int y, int lado);
// A read-only grid over `modelo` whose rows are chosen whole, one at a time; rows 17 pixels high.
QTableView* Grade(QWidget* pai, const char* nome, QAbstractItemModel* modelo, int x, int y, int w, int h);
// A heading of a panel: bold and underlined, padded with blanks so that the underline runs across
// the label.
void SublinhaAteOFim(QLabel* label, const QFont& fonte);
// A place for the logo picture, centred or stretched to the box.
QLabel* Logo(QWidget* pai, const char* nome, int x, int y, int w, int h, bool esticado);

// Whether the event is a press of Enter (either key), without Ctrl, Alt or Shift.
bool EhEnter(const QEvent* event);

// Turns what is typed into lower case as it is typed.
void EmMinusculas(QLineEdit* campo);

// Checks or clears a radio button from code; a checked button of a group cannot be cleared
// otherwise.
void DefineMarcado(QRadioButton* radio, bool marcado);

// Runs a handler at the boundary where the toolkit would catch its errors: an error it raises goes
// to the standard error box over `janela` and ends only that handler.
void Executa(QWidget* janela, const std::function<void()>& handler);

// Shows the hourglass while it lives.
class CursorEspera {
public:
    CursorEspera();
    ~CursorEspera();
    CursorEspera(const CursorEspera&) = delete;
    CursorEspera& operator=(const CursorEspera&) = delete;
};

// A typed password, wiped from the copy the wizard makes of it.
class SenhaDigitada {
public:
    explicit SenhaDigitada(const QString& text);
    ~SenhaDigitada();
    SenhaDigitada(const SenhaDigitada&) = delete;
    SenhaDigitada& operator=(const SenhaDigitada&) = delete;
    const std::string& get() const { return senha_; }

private:
    std::string senha_;
};

// The keys of the window's single-line fields: Enter and Down move the focus to the next control
// in tab order, Esc and Up to the previous one (the key is consumed); in a digits-only field
// nothing but digits is typed, and no shortcut (paste) puts text into it.
class TeclasDosCampos : public QObject {
public:
    using QObject::QObject;
    void SoDigitos(QLineEdit* campo) { soDigitos_.insert(campo); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::set<const QObject*> soDigitos_;
};

}  // namespace lumbra::setup
