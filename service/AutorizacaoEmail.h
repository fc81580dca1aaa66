#pragma once
// "lumbra /AUTORIZAR-EMAIL <e-mail> [microsoft|google]": a technician authorises, on a console,
// a mailbox that signs in with OAuth2. Without a provider, the one of the mailbox's imapserver
// record in LMPub.dat is taken.

#include "common/InstallSettings.h"

#include <chrono>
#include <ostream>
#include <string>

namespace lumbra {

// Runs the authorisation to its end, with the instructions and the outcome on `saida` and errors
// on `erros`; returns the program's exit code (0 when the mailbox was authorised). `pasta` is the
// program's folder, where LMPub.dat and the stored tokens are.
int AutorizaEmailNoConsole(const std::string& pasta, const InstallSettings& instalacao, const std::string& login,
                           const std::string& provedor, std::ostream& saida, std::ostream& erros);

}  // namespace lumbra
