#pragma once
// One page of the wizard: a widget of the notebook, named after its tab (pgnEmail, pgnDados, ...),
// that builds its own controls, checks them before the wizard leaves it forward, and reads and
// writes its share of LMPub.dat. The window (Assistente) moves between the pages by its navigation
// table.

#include "common/ArquivoInstrucoes.h"
#include "common/ConfigSistema.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QAbstractItemView;
class QLabel;
class QLineEdit;
class QPixmap;

namespace lumbra::setup {

class PaginaAssistente;

// What a page asks of the window it lies in.
class Assistente {
public:
    virtual ~Assistente() = default;
    // The page's check passed: the table's effects of leaving it, then the next page shown.
    virtual void Avanca(PaginaAssistente& de) = 0;
    // The previous page shown.
    virtual void Volta(PaginaAssistente& de) = 0;
    // Lays LMPub.dat over the pages: "cfg" the settings, "publicar" the companies' folders.
    virtual void LeDados(const std::string& pTipo) = 0;
    // Writes LMPub.dat (and LMPub.log) from the pages and shows the final panel.
    virtual void SalvaDadosCfg() = 0;
    // The address the user signs in with.
    virtual std::string EmailDoUsuario() const = 0;
};

class PaginaAssistente : public QWidget {
public:
    PaginaAssistente(QWidget* pai, const char* nome, Assistente& assistente);

    // The page's check before the wizard leaves it forward; false keeps the wizard here (the page
    // has said why and where).
    virtual bool Verifica() { return true; }
    // The control that takes the focus when the wizard arrives here going forward or back; none
    // leaves the focus where the notebook puts it.
    virtual QWidget* FocoAoChegar(bool avancando) const;
    // Called once the window is built and its fonts are set.
    virtual void Montada() {}
    // The fields that take digits only.
    virtual std::vector<QLineEdit*> SoDigitos() const { return {}; }

    // The settings it shows: what it does with each cfg key's value when LMPub.dat is read.
    virtual void LeCfg(DestinoConfig&) {}
    // The task records it edits, when LMPub.dat is read at start-up.
    virtual void LeRegistros(const ArquivoInstrucoes&) {}
    // Its part of the cfg records the wizard writes.
    virtual void GravaCfg(ValoresConfig&) const {}
    // The records it writes after the cfg records; false when one cannot be written (the page has
    // said why) and nothing is saved.
    virtual bool GravaRegistros(ArquivoInstrucoes&) const { return true; }
    // Whether it writes such records itself; the records no page writes are carried over from
    // the file as they stand.
    virtual bool EscreveRegistro(const LinhaInstrucao&) const { return false; }

    // The logo picture at the top of the page.
    void MostraLogo(const QPixmap& figura);

protected:
    // PROXIMO: the check, then the next page. VOLTAR: the previous page.
    void Proximo();
    void Anterior();
    // A click on the button runs the handler at the error boundary.
    void Liga(QAbstractButton* botao, std::function<void()> handler);
    // Enter on the grid, or a double-click anywhere on it (also on an empty one), runs the handler
    // at the error boundary.
    void LigaGrade(QAbstractItemView* grade, std::function<void()> handler);
    void Executa(const std::function<void()>& handler);

    Assistente& assistente_;
    QLabel* logo_ = nullptr;
};

}  // namespace lumbra::setup
