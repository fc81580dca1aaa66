#include "setup/Controles.h"

#include "setup/Dialogos.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QValidator>

#include <sodium.h>

#include <exception>

namespace lumbra::setup {

namespace {

class ValidadorMinusculas : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        input = input.toLower();
        return Acceptable;
    }
};

// A push button that Enter presses as well as Space: people used to other programs press Enter on
// the focused button. Being no default button, it would otherwise ignore that key.
class BotaoComEnter : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (EhEnter(event)) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

}  // namespace

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toStdString(); }

QLabel* Rotulo(QWidget* pai, const char* nome, const QString& texto, int x, int y, int w, int h) {
    auto* label = new QLabel(texto, pai);
    label->setObjectName(nome);
    if (w < 0) {
        label->adjustSize();
        label->move(x, y);
    } else {
        label->setGeometry(x, y, w, h);
    }
    return label;
}

QLineEdit* Campo(QWidget* pai, const char* nome, int x, int y, int w, int h) {
    auto* edit = new QLineEdit(pai);
    edit->setObjectName(nome);
    edit->setGeometry(x, y, w, h);
    return edit;
}

QPushButton* Botao(QWidget* pai, const char* nome, const QString& texto, int x, int y, int w, int h) {
    auto* botao = new BotaoComEnter(texto, pai);
    botao->setObjectName(nome);
    botao->setGeometry(x, y, w, h);
    botao->setAutoDefault(false);
    botao->setDefault(false);
    botao->setCursor(Qt::PointingHandCursor);
    return botao;
}

QRadioButton* Radio(QWidget* pai, const char* nome, const QString& texto, int x, int y, int w) {
    auto* radio = new QRadioButton(texto, pai);
    radio->setObjectName(nome);
    radio->setGeometry(x, y, w, 22);
    return radio;
}

QToolButton* BotaoFigura(QWidget* pai, const char* nome, Figura figura, const QString& dica, int x, int y, int lado) {
    auto* botao = new QToolButton(pai);
    botao->setObjectName(nome);
    botao->setGeometry(x, y, lado, lado);
    botao->setIcon(QIcon(DesenhaFigura(figura, lado * 2)));
    botao->setIconSize(QSize(lado - 4, lado - 4));
    botao->setToolTip(dica);
    botao->setCursor(Qt::PointingHandCursor);
    botao->setFocusPolicy(Qt::NoFocus);
    botao->setAutoRaise(true);
    return botao;
}

QTableView* Grade(QWidget* pai, const char* nome, QAbstractItemModel* modelo, int x, int y, int w, int h) {
    auto* grade = new QTableView(pai);
    grade->setObjectName(nome);
    grade->setGeometry(x, y, w, h);
    grade->setModel(modelo);
    grade->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grade->setSelectionBehavior(QAbstractItemView::SelectRows);
    grade->setSelectionMode(QAbstractItemView::SingleSelection);
    grade->verticalHeader()->hide();
    grade->verticalHeader()->setMinimumSectionSize(17);
    grade->verticalHeader()->setDefaultSectionSize(17);
    grade->horizontalHeader()->setFixedHeight(19);
    grade->horizontalHeader()->setHighlightSections(false);
    grade->horizontalHeader()->setSectionsClickable(false);
    grade->setWordWrap(false);
    return grade;
}

void SublinhaAteOFim(QLabel* label, const QFont& fonte) {
    QFont titulo = fonte;
    titulo.setBold(true);
    titulo.setUnderline(true);
    label->setFont(titulo);
    const QFontMetrics medidas(titulo);
    QString texto = label->text();
    while (medidas.horizontalAdvance(texto + ' ') < label->width()) texto += ' ';
    label->setText(texto);
}

QLabel* Logo(QWidget* pai, const char* nome, int x, int y, int w, int h, bool esticado) {
    auto* logo = new QLabel(pai);
    logo->setObjectName(nome);
    logo->setGeometry(x, y, w, h);
    logo->setScaledContents(esticado);
    logo->setAlignment(Qt::AlignCenter);
    return logo;
}

bool EhEnter(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* tecla = static_cast<const QKeyEvent*>(event);
    return (tecla->key() == Qt::Key_Return || tecla->key() == Qt::Key_Enter) &&
           (tecla->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

void EmMinusculas(QLineEdit* campo) { campo->setValidator(new ValidadorMinusculas(campo)); }

void DefineMarcado(QRadioButton* radio, bool marcado) {
    const bool exclusivo = radio->autoExclusive();
    radio->setAutoExclusive(false);
    radio->setChecked(marcado);
    radio->setAutoExclusive(exclusivo);
}

void Executa(QWidget* janela, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        Dialogos::Erro(janela, QString::fromUtf8(e.what()));
    }
}

CursorEspera::CursorEspera() { QApplication::setOverrideCursor(Qt::WaitCursor); }
CursorEspera::~CursorEspera() { QApplication::restoreOverrideCursor(); }

SenhaDigitada::SenhaDigitada(const QString& text) : senha_(S(text)) {}
SenhaDigitada::~SenhaDigitada() { sodium_memzero(senha_.data(), senha_.size()); }

bool TeclasDosCampos::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const bool soDigitos = soDigitos_.count(edit) > 0;
    auto* tecla = static_cast<QKeyEvent*>(event);
    const int key = tecla->key();
    if (tecla->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        // Keyboard shortcuts (paste) put no digit into the numeric fields either.
        return soDigitos && !tecla->text().isEmpty();
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down || key == Qt::Key_Escape ||
        key == Qt::Key_Up) {
        const bool proximo = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down;
        QWidget* alvo = edit;
        do {
            alvo = proximo ? alvo->nextInFocusChain() : alvo->previousInFocusChain();
        } while (alvo != edit && !(alvo->isVisible() && alvo->isEnabled() && (alvo->focusPolicy() & Qt::TabFocus)));
        alvo->setFocus(proximo ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    if (soDigitos) {
        // Only digits and backspace are typed; the keys that type nothing (arrows, delete) pass.
        const QString texto = tecla->text();
        if (key == Qt::Key_Backspace || key == Qt::Key_Delete || texto.isEmpty()) return false;
        const QChar c = texto.at(0);
        return !(c >= '0' && c <= '9');
    }
    return false;
}

}  // namespace lumbra::setup
