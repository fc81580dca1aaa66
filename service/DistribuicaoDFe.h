#pragma once
// The national environment's distribution of NF-e and CT-e to the parties they name
// (NFeDistribuicaoDFe, CTeDistribuicaoDFe): the request, the answer, and the documents inside it.
// No I/O here: the task (TarefaDistribuicao) sends and writes.
//
// A request asks for what follows the last NSU (the environment's sequence number per party)
// already received; an answer carries up to 50 documents, each gzip-compressed and in base64,
// with the last NSU it reached and the highest NSU there is.

#include "common/Error.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

enum class TipoDFe { NFe, CTe };

// "NF-e" or "CT-e", for people; "nfe" or "cte", for files.
std::string NomeDoTipo(TipoDFe tipo);
std::string SiglaDoTipo(TipoDFe tipo);

// The service's address for the environment ("producao" or "homologacao"), and its SOAP action.
std::string EnderecoDistribuicao(TipoDFe tipo, const std::string& ambiente);
std::string AcaoDistribuicao(TipoDFe tipo);

inline constexpr std::size_t kDigitosNsu = 15;

// The NSU with its 15 digits; Error when it is not a number of at most 15 digits.
std::string NsuCompleto(std::string_view nsu);

// The SOAP 1.2 envelope asking for the documents after `ultNsu`.
std::string PedidoDistribuicao(TipoDFe tipo, const std::string& ambiente, const std::string& uf, const std::string& cnpj,
                               const std::string& ultNsu);

struct DocZip {
    std::string nsu;     // 15 digits
    std::string schema;  // "procNFe_v4.00.xsd", ...
    std::string base64;  // gzip, in base64
};

struct RespostaDistribuicao {
    int cStat = 0;
    std::string xMotivo;
    std::string ultNsu;  // 15 digits; empty when the answer had none
    std::string maxNsu;
    std::vector<DocZip> documentos;
};

// The answer could not be read as the service's: a SOAP fault, another document, broken XML.
class ErroRespostaDFe : public Error {
public:
    explicit ErroRespostaDFe(const std::string& message) : Error(message) {}
};

// Reads the body of the service's answer. Throws ErroRespostaDFe naming the fault's text or what is
// missing.
RespostaDistribuicao LeRespostaDistribuicao(std::string_view corpo);

// The largest document taken once decompressed; one that grows further is refused.
inline constexpr std::size_t kMaxDocumentoDFe = 16u << 20;

// The document's XML: base64, then gzip. Throws Error for bad base64, bad gzip or a document that
// would exceed kMaxDocumentoDFe.
std::string DescompactaDocZip(std::string_view base64);

// The file name that tells what the document is, from its own content and schema:
//   <chave>-procNFe.xml, <chave>-resNFe.xml, <chave>-<tpEvento>-<nSeqEvento>-procEventoNFe.xml,
//   <chave>-<tpEvento>-<nSeqEvento>-resEvento.xml, and the same for CT-e; a document whose key
// cannot be read is named after its NSU: NSU<nsu>-<schema>.xml. The name holds only digits,
// letters and '-', whatever the document says.
std::string NomeDoDocumento(const DocZip& doc, std::string_view xml);

}  // namespace lumbra
