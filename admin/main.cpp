// lmadmin's entry point: the command line, the console and the administrator's password from the
// environment go to RunAdmin.
#include "admin/Admin.h"
#include "common/platform/Console.h"

#include <cstdlib>
#include <iostream>

#ifndef _WIN32
#include <unistd.h>
#endif

int main(int argc, char** argv) {
    const lumbra::ConsoleDoPrograma console;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::string> password;
    if (const char* env = std::getenv("LMADMIN_PASSWORD")) password = env;
#ifndef _WIN32
    const bool interactive = isatty(STDIN_FILENO) == 1;
#else
    const bool interactive = false;
#endif
    return lumbra::admin::RunAdmin(args, {std::cin, std::cout, std::cerr, interactive}, password);
}
