// Keeps a company's A1 certificate in a program folder as the programs keep it (LMCert/<CNPJ>.cfg,
// the file and its password protected by DPAPI), after the same checks: the service test of the
// distribution under Wine (wine.sh dfe) sets up its companies with it.
//
// Usage: ImportaCertificado PROGRAM_FOLDER CNPJ UF PFX_FILE PASSWORD_FILE [DOCUMENTS_FOLDER]
// Prints the holder, the CNPJ and the end of validity; exit status 1 with the reason otherwise.

#include "common/CertificadosEmpresas.h"
#include "common/Error.h"
#include "common/TextCodec.h"

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using namespace lumbra;
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "uso: ImportaCertificado PASTA CNPJ UF ARQUIVO_PFX ARQUIVO_SENHA [PASTA_DOCUMENTOS]\n");
        return 2;
    }
    try {
        CertificadoEmpresa c;
        c.cnpj = argv[2];
        c.uf = argv[3];
        c.pfx = ReadFileBytes(argv[4]);
        c.senha = ReadFileBytes(argv[5]);
        while (!c.senha.empty() && (c.senha.back() == '\n' || c.senha.back() == '\r')) c.senha.pop_back();
        if (argc == 7) c.pasta = argv[6];
        const DadosCertificado d = ConfereCertificado(c, std::chrono::system_clock::now());
        GravaCertificadoEmpresa(argv[1], c);
        std::printf("%s\n%s\n%s\n", d.titular.c_str(), d.cnpj.c_str(), DataCurta(d.validoAte).c_str());
        return 0;
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
