// The wizard's tests run in one application object on the offscreen platform (on Windows: the
// system's own platform, the look the offices see), with the Portuguese dialog texts installed as
// the program installs them.

#include "setup/Dialogos.h"
#include "setup/LanguageControl.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifndef _WIN32
    // ctest sets it; a test run by hand gets the same windowless platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName("LumbraSetup");
    lumbra::setup::InstalaTextosPortugues(app);
    // No test may ever wait on a modal window: a dialog that no recorder answers fails the test.
    lumbra::setup::Dialogos::SetResponder([](const lumbra::setup::PedidoDialogo& pedido) {
        ADD_FAILURE() << "dialog outside a recorder: " << pedido.texto.toStdString();
        return lumbra::setup::RespostaDialogo{};
    });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
