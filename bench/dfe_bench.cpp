// The documents of the tax authority's distribution, from the service's answers to files in a
// company's folder: 10,000 documents in 200 answers of 50, each answer read, each document
// decompressed and named, the page's documents and NSU written to the state file, the documents
// put in the folder and the state written again, as the distribution task does for each page.
// Beside it, the floor: the same documents only decompressed (zlib in this process), and the
// system's gunzip over one file of the same gzip members (run by bench/run.sh).
//
//   dfe_bench <work folder>    prints the figures; leaves <work folder>/documentos.gz for gunzip
#include "BenchComum.h"
#include "common/AssinaturaVersao.h"
#include "service/DistribuicaoDFe.h"
#include "service/EntregaDFe.h"
#include "service/EstadoDFe.h"

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace lumbra;

namespace {

constexpr int kDocumentos = 10000;
constexpr int kPorResposta = 50;

std::string Gzip(const std::string& texto) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string saida(deflateBound(&z, texto.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texto.data()));
    z.avail_in = static_cast<uInt>(texto.size());
    z.next_out = reinterpret_cast<Bytef*>(saida.data());
    z.avail_out = static_cast<uInt>(saida.size());
    deflate(&z, Z_FINISH);
    saida.resize(z.total_out);
    deflateEnd(&z);
    return saida;
}

// A whole NF-e of a dozen items, about 9 KB, as the recipients of most invoices get them.
std::string ProcNFe(int n) {
    char chave[64];
    std::snprintf(chave, sizeof chave, "352612998887770001665500100%07d1%08d%d", n, n * 7 % 100000000, n % 10);
    std::string itens;
    for (int i = 1; i <= 12; ++i) {
        itens += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" + std::to_string(n * 100 + i) +
                 "</cProd><cEAN>SEM GTIN</cEAN><xProd>PRODUTO DE TESTE NUMERO " + std::to_string(i) +
                 " COM DESCRICAO LONGA</xProd><NCM>84713012</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>" + std::to_string(i) +
                 ".0000</qCom><vUnCom>" + std::to_string(n % 997) + ".5000000000</vUnCom><vProd>" + std::to_string(i * (n % 997)) +
                 ".50</vProd></prod><imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>100.00</vBC>"
                 "<pICMS>18.00</pICMS><vICMS>18.00</vICMS></ICMS00></ICMS><PIS><PISAliq><CST>01</CST><vBC>100.00</vBC>"
                 "<pPIS>1.65</pPIS><vPIS>1.65</vPIS></PISAliq></PIS></imposto></det>";
    }
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
                       "<NFe><infNFe Id=\"NFe") + chave + "\" versao=\"4.00\"><ide><nNF>" + std::to_string(n) +
           "</nNF></ide><emit><CNPJ>99888777000166</CNPJ><xNome>FORNECEDOR DE TESTE LTDA</xNome></emit><dest><CNPJ>11222333000181"
           "</CNPJ></dest>" + itens + "</infNFe><Signature><SignatureValue>" + std::string(344, 'A' + n % 26) +
           "</SignatureValue></Signature></NFe><protNFe versao=\"4.00\"><infProt><chNFe>" + chave +
           "</chNFe><cStat>100</cStat></infProt></protNFe></nfeProc>";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dfe_bench <work folder>\n");
        return 2;
    }
    const fs::path pasta = argv[1];
    fs::remove_all(pasta);
    fs::create_directories(pasta / "empresa");

    // The answers, as the service sends them; and the gzip members for the system's gunzip.
    std::vector<std::string> respostas;
    std::vector<std::string> gzips;
    std::ofstream todos(pasta / "documentos.gz", std::ios::binary);
    std::size_t bytesXml = 0;
    for (int r = 0; r < kDocumentos / kPorResposta; ++r) {
        std::string lote;
        for (int i = 1; i <= kPorResposta; ++i) {
            const int n = r * kPorResposta + i;
            const std::string xml = ProcNFe(n);
            bytesXml += xml.size();
            gzips.push_back(Gzip(xml));
            todos << gzips.back();
            char nsu[32];
            std::snprintf(nsu, sizeof nsu, "%015d", n);
            lote += std::string("<docZip NSU=\"") + nsu + "\" schema=\"procNFe_v4.00.xsd\">" + CodificaBase64(gzips.back()) + "</docZip>";
        }
        char ult[32];
        std::snprintf(ult, sizeof ult, "%015d", (r + 1) * kPorResposta);
        respostas.push_back(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
            "<nfeDistDFeInteresseResponse xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe\"><nfeDistDFeInteresseResult>"
            "<retDistDFeInt xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><tpAmb>1</tpAmb><cStat>138</cStat>"
            "<xMotivo>Documento localizado</xMotivo><ultNSU>" + std::string(ult) + "</ultNSU><maxNSU>000000000010000</maxNSU>"
            "<loteDistDFeInt>" + lote + "</loteDistDFeInt></retDistDFeInt></nfeDistDFeInteresseResult>"
            "</nfeDistDFeInteresseResponse></soap:Body></soap:Envelope>");
    }
    todos.close();
    const long memoriaAntes = bench::PicoMemoriaKb();

    // The floor: decompression alone.
    auto inicio = bench::Clock::now();
    std::size_t total = 0;
    for (const std::string& g : gzips) total += DescompactaDocZip(CodificaBase64(g)).size();
    const double piso = bench::Segundos(inicio);

    // The task's work for each page.
    const fs::path estado = pasta / "LMDFe" / "11222333000181-nfe.json";
    inicio = bench::Clock::now();
    const double cpuAntes = bench::SegundosDeCpu();
    for (const std::string& corpo : respostas) {
        const RespostaDistribuicao r = LeRespostaDistribuicao(corpo);
        EstadoDFe e;
        e.ultNsu = r.ultNsu;
        e.maxNsu = r.maxNsu;
        for (const DocZip& d : r.documentos) {
            std::string xml = DescompactaDocZip(d.base64);
            std::string nome = NomeDoDocumento(d, xml);
            e.pendentes.push_back({d.nsu, d.schema, std::move(nome), std::move(xml)});
        }
        GravaEstadoDFe(estado, e);
        EntregaDocumentos((pasta / "empresa").string() + "/", e.pendentes);
        e.pendentes.clear();
        GravaEstadoDFe(estado, e);
    }
    const double tarefa = bench::Segundos(inicio);
    const double cpu = bench::SegundosDeCpu() - cpuAntes;
    const auto escritos = static_cast<std::size_t>(std::distance(fs::directory_iterator(pasta / "empresa"), fs::directory_iterator()));

    std::printf("DF-e documents: %d procNFe of %.1f KB on average (%.1f MB of XML, %.1f MB in the answers), %zu files written\n",
                kDocumentos, static_cast<double>(bytesXml) / kDocumentos / 1e3, static_cast<double>(bytesXml) / 1e6,
                [&] {
                    std::size_t b = 0;
                    for (auto& r : respostas) b += r.size();
                    return static_cast<double>(b) / 1e6;
                }(),
                escritos);
    std::printf("  answers read, documents decompressed, named, kept in the state file and written to the folder: %.2f s = "
                "%.0f documents/s (processor %.2f s)\n",
                tarefa, kDocumentos / tarefa, cpu);
    std::printf("  floor, the same documents only decompressed (zlib, in memory): %.2f s = %.0f documents/s (%.1f MB)\n", piso,
                kDocumentos / piso, static_cast<double>(total) / 1e6);
    std::printf("  peak memory of this process: %.1f MB (%.1f MB before the work, holding the 200 answers and the gzip data)\n",
                static_cast<double>(bench::PicoMemoriaKb()) / 1e3, static_cast<double>(memoriaAntes) / 1e3);
    return escritos == static_cast<std::size_t>(kDocumentos) ? 0 : 1;
}
