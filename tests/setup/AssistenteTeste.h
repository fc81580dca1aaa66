#pragma once
// What the wizard's tests share: a service manager played from a table, the dialog wrapper's
// answers given in advance (and every call recorded), and a wizard window in a throwaway program
// folder.

#include "setup/Aparencia.h"
#include "setup/Dialogos.h"
#include "setup/uLumbraSetup.h"
#include "support/GerenciadorRoteirizado.h"
#include "support/TempDir.h"

#include <QString>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace lumbra::test {

// Answers the dialogs from a queue (a confirmation with no answer queued is "Não", a browser with
// none is cancelled) and records every call, so that no test ever waits on a modal window.
class DialogosGravados {
public:
    DialogosGravados();
    ~DialogosGravados();
    DialogosGravados(const DialogosGravados&) = delete;
    DialogosGravados& operator=(const DialogosGravados&) = delete;

    std::deque<setup::RespostaDialogo> respostas;
    std::vector<setup::PedidoDialogo> pedidos;

    void Confirma(bool sim) { respostas.push_back({sim, std::nullopt}); }
    void Pasta(const QString& pasta) { respostas.push_back({false, pasta}); }
    void Cancela() { respostas.push_back({false, std::nullopt}); }
    // The texts of the calls so far, and forgets them.
    std::vector<std::string> Textos();

private:
    void Instala();
    // Recorders nest (a test may open a second wizard): the outer one answers again when the
    // inner one ends. Outside every recorder, a dialog fails the test instead of waiting.
    DialogosGravados* anterior_;
    static DialogosGravados* atual_;
};

inline const char* kCfgPadrao = "[GERAL]\r\nServidor=127.0.0.1\r\nDriverBD=mysql-4.1\r\nLibBD=libmysql41.dll\r\n"
                                "nmSistema=Quorvane\r\n";

// A program folder with the wizard's files and a window over it.
class Assistente {
public:
    // `cfg`: the bytes of lumbrasetup.cfg; none = no such file.
    explicit Assistente(std::optional<std::string> cfg = std::string(kCfgPadrao));

    TempDir dir;
    // LMSvc, stopped; a start or a stop takes effect at once unless the test's row refuses it.
    GerenciadorRoteirizado servicos;
    DialogosGravados dialogos;
    setup::IdentificacaoComputador info{"ESCRITORIO", "PC01", "caixa"};

    // Opens the window (FormCreate runs) and shows it.
    setup::TfrmPrincipal& Abre();
    std::unique_ptr<setup::TfrmPrincipal> form;

    // LMPub.dat as UTF-8 lines; its bytes must be Windows-1252, each line ended by CR LF.
    std::vector<std::string> Instrucoes() const;
    std::string Arquivo(const std::string& name) const;
};

// The focused control's object name ("" for none).
std::string Foco(const QWidget& janela);

}  // namespace lumbra::test
