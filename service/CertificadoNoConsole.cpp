#include "service/CertificadoNoConsole.h"

#include "common/CertificadosEmpresas.h"
#include "common/Rotinas.h"
#include "common/TextCodec.h"
#include "service/EstadoDFe.h"

#include <utility>

namespace lumbra {
namespace {

std::string Validade(const DadosCertificado& d, std::chrono::system_clock::time_point agora) {
    const long dias = DiasDeValidade(d, agora);
    if (d.validoAte <= agora) return "VENCIDO em " + DataCurta(d.validoAte);
    return "válido até " + DataCurta(d.validoAte) + " (" + std::to_string(dias) + " dias)";
}

}  // namespace

int ImportaCertificadoNoConsole(const std::string& pasta, const std::vector<std::string>& argumentos,
                                const std::function<std::string()>& senha, std::ostream& saida, std::ostream& erros,
                                std::chrono::system_clock::time_point agora) {
    if (argumentos.size() < 3) {
        erros << "Uso: lumbra /CERTIFICADO CNPJ arquivo.pfx UF [pasta dos documentos]\n";
        return 1;
    }
    CertificadoEmpresa c;
    c.cnpj = SoNumeros(argumentos[0]);
    c.uf = argumentos[2];
    if (argumentos.size() > 3) c.pasta = argumentos[3];
    if (c.cnpj.size() != 14) {
        erros << "CNPJ inválido: " << argumentos[0] << "\n";
        return 1;
    }
    if (!UfValida(c.uf)) {
        erros << "UF inválida: " << c.uf << " (use o código IBGE do estado, por exemplo 35 para São Paulo)\n";
        return 1;
    }
    try {
        c.pfx = ReadFileBytes(argumentos[1]);
    } catch (const Error& e) {
        erros << e.what() << "\n";
        return 1;
    }
    c.senha = senha();
    try {
        // A new certificate keeps the company's choice about its NFS-e.
        if (const auto anterior = CertificadoDaEmpresa(pasta, c.cnpj)) c.nfse = anterior->nfse;
    } catch (const Error&) {
        // An unreadable old file is replaced whole.
    }
    try {
        const DadosCertificado d = ConfereCertificado(c, agora);
        GravaCertificadoEmpresa(pasta, c);
        saida << "Certificado importado para a empresa " << c.cnpj << ": " << d.titular << ", CNPJ " << d.cnpj << ", emitido por "
              << d.emissor << ", " << Validade(d, agora) << ".\n"
              << "O serviço consulta os documentos da empresa no próximo ciclo.\n";
        return 0;
    } catch (const Error& e) {
        erros << "Certificado recusado: " << e.what() << "\n";
        return 1;
    }
}

int DefineNfseNoConsole(const std::string& pasta, const std::vector<std::string>& argumentos, std::ostream& saida, std::ostream& erros) {
    const std::string valor = argumentos.size() == 2 ? MaiusculasAscii(argumentos[1]) : std::string();
    if (valor != "SIM" && valor != "NAO") {
        erros << "Uso: lumbra /NFSE CNPJ SIM|NAO\n";
        return 1;
    }
    const std::string cnpj = SoNumeros(argumentos[0]);
    try {
        DefineNfseEmpresa(pasta, cnpj, valor == "SIM");
    } catch (const Error& e) {
        erros << e.what() << "\n";
        return 1;
    }
    saida << "NFS-e da empresa " << cnpj << (valor == "SIM" ? ": buscadas no ambiente nacional a partir do próximo ciclo.\n"
                                                          : ": não são mais buscadas.\n");
    return 0;
}

int ListaCertificadosNoConsole(const std::string& pasta, std::ostream& saida, std::chrono::system_clock::time_point agora) {
    const auto certificados = CertificadosEmpresas(pasta, [&](const std::string& erro) { saida << erro << "\n"; });
    if (certificados.empty()) saida << "Nenhuma empresa tem certificado importado.\n";
    for (const CertificadoEmpresa& c : certificados) {
        saida << "Empresa " << c.cnpj << " (UF " << c.uf << ")";
        if (!c.pasta.empty()) saida << ", documentos em " << c.pasta;
        saida << "\n";
        try {
            CertificadoA1 certificado(c.pfx, c.senha);
            saida << "  " << certificado.Dados().titular << ", " << Validade(certificado.Dados(), agora) << "\n";
        } catch (const Error& e) {
            saida << "  certificado não pôde ser aberto: " << e.what() << "\n";
        }
        for (auto [sigla, nome] : {std::pair{"nfe", "NF-e"}, {"cte", "CT-e"}, {"nfse", "NFS-e"}}) {
            if (std::string(sigla) == "nfse" && !c.nfse) {
                saida << "  NFS-e: desligada para esta empresa\n";
                continue;
            }
            try {
                const EstadoDFe e = LeEstadoDFe(ArquivoEstadoDFe(pasta, c.cnpj, sigla));
                saida << "  " << nome << ": ";
                if (e.ultimaConsulta.time_since_epoch().count() == 0) saida << "nenhuma consulta ainda";
                else saida << "última consulta em " << DataCurta(e.ultimaConsulta) << ", " << e.ultimoResultado << ", NSU " << e.ultNsu;
                if (!e.pendentes.empty()) saida << ", " << e.pendentes.size() << " documentos à espera de gravação";
                saida << "\n";
            } catch (const Error& e) {
                saida << "  " << e.what() << "\n";
            }
        }
    }
    return 0;
}

}  // namespace lumbra
