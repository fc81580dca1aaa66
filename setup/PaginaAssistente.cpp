#include "setup/PaginaAssistente.h"

#include "setup/Controles.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>

#include <utility>

namespace lumbra::setup {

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

void PaginaAssistente::Executa(const std::function<void()>& handler) { setup::Executa(window(), handler); }

}  // namespace lumbra::setup
