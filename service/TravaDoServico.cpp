#include "service/TravaDoServico.h"

#include "common/Error.h"
#include "common/Rotinas.h"

#include <sodium.h>

namespace lumbra {

std::string NomeDaTravaDoServico(const std::string& pastaDoPrograma) {
    if (sodium_init() < 0) throw Error("Falha ao iniciar a biblioteca de criptografia");
    std::string pasta = MinusculasAscii(pastaDoPrograma);
    while (pasta.size() > 1 && (pasta.back() == '/' || pasta.back() == '\\')) pasta.pop_back();
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(pasta.data()), pasta.size(), nullptr, 0);
    char hex[sizeof hash * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return std::string("LMSvc-") + hex;
}

}  // namespace lumbra
