#pragma once
// The tests' stand-in for the tax authority's distribution service (tests/fixtures/dfe_server.py),
// as the tests reach it: the settings that point an installation at it, its certificates, and its
// controls, which play the service's clock, documents and faults.

#include "common/CertificadosEmpresas.h"
#include "common/InstallSettings.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace lumbra::test {

struct DFeServer {
    std::string nfeUrl, cteUrl, nfseUrl, caFile, dir, control;
};

// Read once from $LUMBRA_TEST_SERVERS/dfe/env; raises when the fixture did not run.
const DFeServer& TestDFe();

// The installation's dfe.* settings for the stand-in.
void UsaServidorDFe(InstallSettings& instalacao);

// The company's certificate from the stand-in's folder: <nome>.pfx with password "senha-<nome>".
CertificadoEmpresa CertificadoDeTeste(const std::string& nome, const std::string& cnpj, const std::string& uf = "35");

// Forgets documents, requests, blocks, faults and the clock.
void DFeReset();
// Adds n documents for the party; returns the highest NSU it now has.
int DFeDocumentos(const std::string& tipo, const std::string& cnpj, int quantidade);
// The stand-in's clock.
void DFeRelogio(std::chrono::system_clock::time_point agora);
// The next `vezes` requests for the CNPJ fail as `tipo` (see dfe_server.py).
void DFeFalha(const std::string& cnpj, const std::string& tipo, int vezes = 1, double segundos = 20);
// The same for the NFS-e requests only ("rejeicao" is one more way for them).
void DFeFalhaNFSe(const std::string& cnpj, const std::string& tipo, int vezes = 1, double segundos = 20);
// Every request answered: [{"tipo", "cnpj", "ultNSU", "cStat", "agora", "cn", "falha"}], the NFS-e
// ones with "url" too.
nlohmann::json DFePedidos();

}  // namespace lumbra::test
