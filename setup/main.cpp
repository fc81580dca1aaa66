// LumbraSetup: the window with which an office configures the capture service on its computer.

#include "common/platform/ProgramPath.h"
#include "common/platform/ServiceManager.h"
#include "setup/DireitosConfiguracao.h"
#include "setup/Dialogos.h"
#include "setup/IdentificacaoComputador.h"
#include "setup/LanguageControl.h"
#include "setup/uLumbraSetup.h"

#include <QApplication>
#include <QScreen>

#include <exception>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("LumbraSetup");

    std::unique_ptr<lumbra::ServiceManager> servicos;
    std::string pasta;
    try {
        // Every standard dialog of the run speaks Portuguese: the texts are in place before any window.
        lumbra::setup::InstalaTextosPortugues(app);
        servicos = lumbra::CriaServiceManagerDoSistema();
        pasta = lumbra::ProgramFolder();
    } catch (const std::exception& e) {
        lumbra::setup::Dialogos::Erro(nullptr, QString::fromUtf8(e.what()));
        return 1;
    }
    if (auto falta = lumbra::setup::FaltaDireitoParaConfigurar(pasta)) {
        lumbra::setup::Dialogos::Erro(nullptr, QString::fromStdString(*falta));
        return 1;
    }

    lumbra::setup::TfrmPrincipal frmPrincipal(*servicos, pasta, lumbra::setup::IdentificaComputador());
    if (QScreen* tela = QGuiApplication::primaryScreen()) {
        QRect area = frmPrincipal.frameGeometry();
        area.moveCenter(tela->availableGeometry().center());
        frmPrincipal.move(area.topLeft());
    }
    frmPrincipal.show();
    return QApplication::exec();
}
