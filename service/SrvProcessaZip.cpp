#include "service/SrvProcessaZip.h"

#include "common/ElementoRegistro.h"
#include "common/Error.h"
#include "common/SrvReadDat.h"
#include "common/ZipArchive.h"
#include "service/FileSearch.h"
#include "service/uLumbra.h"

#include <exception>

namespace lumbra {

namespace {

#ifdef _WIN32
constexpr char kSeparador = '\\';
#else
constexpr char kSeparador = '/';
#endif

std::string ComSeparador(std::string pasta) {
    if (pasta.empty() || pasta.back() != kSeparador) pasta += kSeparador;
    return pasta;
}

// What the last records left for the closing log line.
struct Contagem {
    long long c = 0;          // files of the last extraction done
    std::size_t ultimoZ = 0;  // archives found by the last search
};

void DescompactaRegistro(TLMSvc& svc, ZipArchive& zip, const std::string& line, std::string& d, Contagem& contagem) {
    std::vector<std::string> elements = DivideInstrucao(line);
    std::string s = Elemento(elements, 2);
    d = Elemento(elements, 3);
    const std::string a = Elemento(elements, 4);
    // An empty field would search, or extract into, whatever the current folder is.
    if (s.empty()) throw Error("Pasta de origem não informada");
    if (d.empty()) throw Error("Pasta de destino não informada");
    s = ComSeparador(s) + "*.ZIP";
    d = ComSeparador(d);

    std::vector<std::string> z = svc.FindFile(s);
    contagem.ultimoZ = z.size();
    for (const std::string& entrada : z) {
        const std::string path = CaminhoDaEntrada(entrada);
        if (zip.OpenZip(path) != 1) {
            svc.doSaveLog(zip.LastErrorText());
            throw Error(zip.LastErrorText());
        }
        // A failed extraction leaves the destination as it was; the archive is neither recorded nor
        // deleted, so it is tried again at the next cycle.
        int c = zip.Unzip(d);
        zip.CloseZip();
        if (c < 0) throw Error(zip.LastErrorText());
        contagem.c = c;
        svc.pArqProcessados.Add(entrada);
        svc.doSaveLog("Arquivo " + path + " continha " + std::to_string(c) + " arquivos que foram descompactados em " + d);
        if ((a == "S" || a == "s") && svc.ambiente().apaga(path)) svc.doSaveLog("Arquivo ZIP apagado com sucesso");
    }
    if (!z.empty()) svc.InformaLogDtc("9", "sucesso unzip " + d, "");
}

}  // namespace

void ProcessaZip(TLMSvc& svc) {
    ZipArchive zip;
    std::vector<std::string> records = svc.CarregaInstrucoes("unzip");
    Contagem contagem;
    for (const std::string& line : records) {
        std::string d;
        try {
            DescompactaRegistro(svc, zip, line, d, contagem);
        } catch (const std::exception& e) {
            svc.InformaLogDtc("E", "erro unzip " + d, e.what());
            svc.doSaveLog(std::string("ProcessaZip: ") + e.what());
        }
    }
    if (contagem.c != 0) svc.doSaveLog(std::to_string(contagem.ultimoZ) + " arquivos descompactados");
}

}  // namespace lumbra
