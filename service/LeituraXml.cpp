#include "service/LeituraXml.h"

#include <libxml/parser.h>

#include <cstdint>
#include <cstring>

namespace lumbra::xml {

Doc LeXml(std::string_view texto) {
    if (texto.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    Doc doc(xmlReadMemory(texto.data(), static_cast<int>(texto.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (doc && (doc->intSubset != nullptr || doc->extSubset != nullptr)) return nullptr;
    return doc;
}

bool Nome(const xmlNode* n, const char* nome) {
    return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), nome) == 0;
}

const xmlNode* Procura(const xmlNode* n, const char* nome) {
    for (; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (Nome(n, nome)) return n;
        if (const xmlNode* achado = Procura(n->children, nome)) return achado;
    }
    return nullptr;
}

std::string Texto(const xmlNode* n) {
    std::string texto;
    if (n == nullptr) return texto;
    for (const xmlNode* c = n->children; c != nullptr; c = c->next)
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) texto += reinterpret_cast<const char*>(c->content);
    const auto ini = texto.find_first_not_of(" \t\r\n");
    const auto fim = texto.find_last_not_of(" \t\r\n");
    return ini == std::string::npos ? std::string() : texto.substr(ini, fim - ini + 1);
}

std::string TextoDe(const xmlNode* raiz, const char* nome) { return Texto(Procura(raiz, nome)); }

std::string Atributo(const xmlNode* n, const char* nome) {
    xmlChar* valor = xmlGetProp(n, reinterpret_cast<const xmlChar*>(nome));
    if (valor == nullptr) return {};
    std::string texto(reinterpret_cast<char*>(valor));
    xmlFree(valor);
    return texto;
}

}  // namespace lumbra::xml
