#pragma once
// The national NFS-e environment's distribution to contributors (Ambiente de Dados Nacional, ADN):
// the address asked, the JSON answer, and the names of the documents inside it. No I/O here: the
// distribution task (TarefaDistribuicao) sends and writes.
//
// GET <base>/DFe/<NSU>?lote=true, with the company's certificate as the TLS client's, answers
// with up to 50 documents that follow the NSU: the NFS-e the company issued and those it took,
// and their events, each gzip-compressed and in base64. The answer has no highest NSU: the end of
// the stream is an answer without documents (HTTP 404, NENHUM_DOCUMENTO_LOCALIZADO).

#include "common/Error.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// The base address for the environment ("producao" or "homologacao", the restricted production).
std::string EnderecoNFSe(const std::string& ambiente);

// The address of the page after `ultNsu` (15 digits) for `cnpj`. `cnpjCertificado` is the CNPJ the
// certificate names: a branch of the same root is asked for by name (cnpjConsulta), the
// certificate's own CNPJ needs none. Throws Error for a CNPJ that is not 14 digits.
std::string UrlDistribuicaoNFSe(const std::string& base, const std::string& ultNsu, const std::string& cnpj,
                                const std::string& cnpjCertificado);

struct DocumentoNFSe {
    std::string nsu;    // 15 digits
    std::string chave;  // ChaveAcesso as the answer gives it (not checked: see NomeDoDocumentoNFSe)
    std::string tipo;   // TipoDocumento: "NFSE", "EVENTO", ...
    std::string base64; // gzip, in base64
};

struct RespostaNFSe {
    enum class Situacao { Documentos, Nenhum, Rejeicao };
    Situacao situacao = Situacao::Nenhum;
    std::vector<DocumentoNFSe> documentos;
    std::vector<std::string> erros;    // "<Codigo> - <Descricao>", bounded in length
    std::vector<std::string> alertas;  // the same
};

// The largest number of documents one answer carries; a page this full is followed by the next.
inline constexpr std::size_t kDocumentosPorPaginaNFSe = 50;

// Reads the answer of HTTP status `status`. An answer that says where it stands is taken whatever
// its status (the end of the stream comes with 404); anything else throws ErroRespostaDFe naming
// the status and what is wrong.
RespostaNFSe LeRespostaNFSe(int status, std::string_view corpo);

// The file name that tells what the document is:
//   <chave>-NFSe.xml, <chave>-<código do evento>-<nSeqEvento>-Evento.xml, <chave>-<Tipo>.xml,
// with the 50-digit access key of the answer or, failing it, of the document itself; a document
// whose key cannot be read is named after its NSU: NSU<nsu>-<Tipo>.xml. The name holds only
// digits, letters and '-', whatever the answer or the document says.
std::string NomeDoDocumentoNFSe(const DocumentoNFSe& doc, std::string_view xml);

}  // namespace lumbra
