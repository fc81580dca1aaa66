#pragma once
// The system's own description of a Windows error code, in the user's language, with its number:
// what every error message of the Windows files shows after the operation and the file or host.

#include <string>

namespace lumbra {

// For example "O serviço especificado já existe (erro do sistema 1073)"; only "erro do sistema
// 1073" when the system has no text for the code. `modulo`: the module whose message table holds
// the code (WinHTTP's own codes), none for the system's.
std::string TextoErroSistema(unsigned long codigo, void* modulo = nullptr);

}  // namespace lumbra
