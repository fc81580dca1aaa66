// A terminal takes the programs' UTF-8 as it stands: nothing to change.

#include "common/platform/Console.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace lumbra {

struct ConsoleDoPrograma::Impl {};

ConsoleDoPrograma::ConsoleDoPrograma(bool) {}

ConsoleDoPrograma::~ConsoleDoPrograma() = default;

std::string LeSegredoDoConsole(const std::string& pergunta) {
    termios antes{};
    const bool terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &antes) == 0;
    bool semEco = false;
    if (terminal) {
        std::cerr << pergunta << std::flush;
        termios quieto = antes;
        quieto.c_lflag &= static_cast<tcflag_t>(~ECHO);
        semEco = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quieto) == 0;
    }
    std::string linha;
    std::getline(std::cin, linha);
    if (semEco) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &antes);
        std::cerr << "\n";
    }
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    return linha;
}

}  // namespace lumbra
