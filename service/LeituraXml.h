#pragma once
// Small reads of the tax authority's XML through libxml2, shared by the distributions' units: a
// document parsed without network and without a document type, the first element of a name
// whatever its namespace, its text and its attributes.

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace lumbra::xml {

struct LiberaDoc {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, LiberaDoc>;

// Null for broken XML and for any text with a document type declaration: none has a place in SOAP
// nor in a fiscal document, and its entities could expand a small answer into a huge one.
Doc LeXml(std::string_view texto);

// Whether `n` is an element named `nome`.
bool Nome(const xmlNode* n, const char* nome);
// The first element named `nome` (without regard to its namespace) at or under `n` and its
// following siblings.
const xmlNode* Procura(const xmlNode* n, const char* nome);
// The element's own text, without the blanks around it; empty for null.
std::string Texto(const xmlNode* n);
std::string TextoDe(const xmlNode* raiz, const char* nome);
std::string Atributo(const xmlNode* n, const char* nome);

}  // namespace lumbra::xml
