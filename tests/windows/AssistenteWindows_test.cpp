// The wizard's Windows pieces on Windows' own platform (under Wine: an X display such as Xvfb): the
// computer identification, the platform's plug-ins and fonts, Qt's Portuguese texts carried inside
// the program, and the native folder browser.

#include "setup/AssistenteTeste.h"
#include "setup/IdentificacaoComputador.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumbra::test {
namespace {

std::string Texto(const QString& q) { return q.toStdString(); }

std::string Ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

TEST(AssistenteWindows, ComputerAndUserAreTheSystemsOwn) {
    const setup::IdentificacaoComputador info = setup::IdentificaComputador();
    // Windows sets these for every logon; the identification reads the system, not them.
    EXPECT_EQ(Ambiente("COMPUTERNAME"), info.computador);
    EXPECT_EQ(Ambiente("USERNAME"), info.usuario);
    EXPECT_FALSE(info.dominio.empty());
    EXPECT_EQ(info.dominio + "_" + info.computador + "_" + info.usuario, setup::IdInstalacaoPadrao(info));
}

TEST(AssistenteWindows, WindowsPlatformStyleAndTahoma) {
    EXPECT_EQ("windows", Texto(QGuiApplication::platformName()));
    EXPECT_EQ("windowsvista", Texto(QApplication::style()->name()));
    Assistente a;
    Janela& f = a.Abre();
    EXPECT_EQ("Tahoma", Texto(QFontInfo(f.form.font()).family()));
    EXPECT_EQ("Tahoma", Texto(QFontInfo(f.edtLogin->font()).family()));
}

TEST(AssistenteWindows, QtTextsInPortugueseFromThePrograms) {
    // Qt's own widget browser (never shown to a Windows user, but its texts come from the same
    // translation as every other toolkit text of the run).
    QFileDialog navegador(nullptr, "Selecione a pasta");
    navegador.setOption(QFileDialog::DontUseNativeDialog);
    navegador.setFileMode(QFileDialog::Directory);
    auto* lookIn = navegador.findChild<QLabel*>("lookInLabel");
    ASSERT_NE(nullptr, lookIn);
    EXPECT_EQ("Procurar em:", Texto(lookIn->text()));
    auto* botoes = navegador.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(nullptr, botoes);
    EXPECT_EQ("Cancelar", Texto(botoes->button(QDialogButtonBox::Cancel)->text()));
}

// The dialog boxes of this process that the system draws itself (class "#32770").
HWND DialogoDoSistema() {
    struct Busca {
        HWND achado = nullptr;
    } busca;
    ::EnumWindows(
        [](HWND janela, LPARAM dados) -> BOOL {
            DWORD processo = 0;
            ::GetWindowThreadProcessId(janela, &processo);
            wchar_t classe[64] = {};
            ::GetClassNameW(janela, classe, 64);
            if (processo == ::GetCurrentProcessId() && ::IsWindowVisible(janela) && std::wstring(classe) == L"#32770") {
                reinterpret_cast<Busca*>(dados)->achado = janela;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&busca));
    return busca.achado;
}

TEST(AssistenteWindows, FolderBrowserIsTheSystemsOwn) {
    // No recorder here: the real dialog opens, is seen, pictured and cancelled.
    setup::Dialogos::SetResponder({});
    std::string titulo;
    int tentativas = 0;
    QTimer procura;
    procura.setInterval(200);
    QObject::connect(&procura, &QTimer::timeout, [&] {
        HWND janela = DialogoDoSistema();
        if (!janela) {
            if (++tentativas > 150) {
                // 30 s without a visible dialog: nothing could cancel the modal call that waits
                // for it, so the test ends here instead of hanging until ctest's time-out.
                std::fprintf(stderr, "no native folder browser appeared within 30 s\n");
                std::fflush(stderr);
                ::ExitProcess(1);
            }
            return;
        }
        procura.stop();
        wchar_t texto[256] = {};
        ::GetWindowTextW(janela, texto, 256);
        titulo = QString::fromWCharArray(texto).toStdString();
        const std::string pasta = Ambiente("LUMBRA_TELAS_DIR");
        if (!pasta.empty()) {
            RECT r{};
            ::GetWindowRect(janela, &r);
            QPixmap foto = QGuiApplication::primaryScreen()->grabWindow(0, r.left, r.top, r.right - r.left, r.bottom - r.top);
            foto.save(QString::fromStdString(pasta + "\\7-navegador-de-pastas.png"), "PNG");
        }
        ::PostMessageW(janela, WM_COMMAND, IDCANCEL, 0);
    });
    procura.start();
    const auto escolhida = setup::Dialogos::EscolhePasta(nullptr, "Selecione a pasta", "C:\\");
    procura.stop();
    // Found by the system dialog's window class; its title is not compared, because Wine's own
    // folder dialog shows "Select Folder" whatever title it is given.
    EXPECT_FALSE(titulo.empty()) << "no native folder browser appeared";
    std::printf("native folder browser's title: %s\n", titulo.c_str());
    EXPECT_FALSE(escolhida.has_value());
    // Back to the main program's rule: no dialog outside a recorder.
    { DialogosGravados restaura; }
}

}  // namespace
}  // namespace lumbra::test
