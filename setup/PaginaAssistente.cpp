#include "setup/PaginaAssistente.h"

#include "setup/Controles.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QEvent>
#include <QLabel>
#include <QPixmap>

#include <utility>

namespace lumbra::setup {

namespace {

// Watches a grid and its viewport for the keys and clicks of LigaGrade; a child of the grid, it
// goes with it. It only compares pointers: it may hear the grid's last events while the grid is
// being destroyed.
class AcaoDaGrade : public QObject {
public:
    AcaoDaGrade(QAbstractItemView* grade, std::function<void()> acao)
        : QObject(grade), grade_(grade), area_(grade->viewport()), acao_(std::move(acao)) {
        grade->installEventFilter(this);
        grade->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((watched == area_ && event->type() == QEvent::MouseButtonDblClick) || (watched == grade_ && EhEnter(event))) {
            acao_();
            return true;
        }
        return false;
    }

private:
    const QObject* grade_;
    const QObject* area_;
    std::function<void()> acao_;
};

}  // namespace

PaginaAssistente::PaginaAssistente(QWidget* pai, const char* nome, Assistente& assistente)
    : QWidget(pai), assistente_(assistente) {
    setObjectName(nome);
}

QWidget* PaginaAssistente::FocoAoChegar(bool) const { return nullptr; }

void PaginaAssistente::Proximo() {
    if (Verifica()) assistente_.Avanca(*this);
}

void PaginaAssistente::Anterior() { assistente_.Volta(*this); }

void PaginaAssistente::MostraLogo(const QPixmap& figura) {
    if (logo_) logo_->setPixmap(figura);
}

void PaginaAssistente::Liga(QAbstractButton* botao, std::function<void()> handler) {
    connect(botao, &QAbstractButton::clicked, this, [this, handler = std::move(handler)] { Executa(handler); });
}

void PaginaAssistente::LigaGrade(QAbstractItemView* grade, std::function<void()> handler) {
    new AcaoDaGrade(grade, [this, handler = std::move(handler)] { Executa(handler); });
}

void PaginaAssistente::Executa(const std::function<void()>& handler) { setup::Executa(window(), handler); }

}  // namespace lumbra::setup
