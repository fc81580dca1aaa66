#include "setup/IdentificacaoComputador.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace lumbra::setup {

IdentificacaoComputador IdentificaComputador() {
    IdentificacaoComputador info;
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) == 0) info.computador = host.data();
    // Linux accounts are local to the computer: their "domain" is the computer, as for a local
    // Windows account.
    info.dominio = info.computador;

    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        info.usuario = found->pw_name;
    }
    return info;
}

}  // namespace lumbra::setup
