#pragma once
// "lumbra /CERTIFICADO <CNPJ> <arquivo.pfx> <UF> [pasta]": a technician imports a company's A1
// certificate on a console; the password is asked without being shown (or read from the standard
// input when it is not a console). "lumbra /CERTIFICADOS" lists the companies' certificates with
// their validity and the last fetch of each kind of document. "lumbra /NFSE <CNPJ> SIM|NAO" turns
// the fetching of a company's NFS-e on or off.

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace lumbra {

// `argumentos`: the words after the switch. `senha` gives the password when asked. Returns the
// program's exit code: 0 imported, 1 refused or failed (the reason on `erros`).
int ImportaCertificadoNoConsole(const std::string& pasta, const std::vector<std::string>& argumentos,
                                const std::function<std::string()>& senha, std::ostream& saida, std::ostream& erros,
                                std::chrono::system_clock::time_point agora);

// 0 done, 1 refused (the reason on `erros`).
int DefineNfseNoConsole(const std::string& pasta, const std::vector<std::string>& argumentos, std::ostream& saida, std::ostream& erros);

int ListaCertificadosNoConsole(const std::string& pasta, std::ostream& saida, std::chrono::system_clock::time_point agora);

}  // namespace lumbra
