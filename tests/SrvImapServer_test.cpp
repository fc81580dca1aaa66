// The pure parts of the IMAP task: the safe name of an attachment and where a port field leads.

#include "common/Error.h"
#include "service/SrvImapServer.h"

#include <gtest/gtest.h>

namespace lumbra::test {
namespace {

// Runs a table of raw names through the sanitiser with fallback number 7 and compares the exact
// result. A name with nothing usable left becomes "anexo-7", and ".xml" keeps its extension as
// "anexo-7.xml".
TEST(NomeSeguroAnexo, KeepsTheNameInsideTheFolder) {
    struct Caso {
        std::string nome, esperado;
    };
    const std::string longo(300, 'a');
    const std::string acentos = std::string(100, 'b') + "ção";  // "ç" straddles byte 120 once shortened
    // Folder parts are cut before characters are replaced, so "C:\Windows\x.xml" ends as "x.xml"
    // while "C:x.xml", having no separator, becomes "C_x.xml". The NUL case passes its length
    // because a plain literal would end at the NUL. Literals such as "\x7f" "b.xml" are split
    // because the hex escape would otherwise swallow the "b".
    const std::vector<Caso> casos = {
        {"nota.XML", "nota.XML"},
        {"Nota Fiscal nº1.xml", "Nota Fiscal nº1.xml"},
        {"../../x.xml", "x.xml"},
        {"..\\..\\x.xml", "x.xml"},
        {"/etc/x.xml", "x.xml"},
        {"C:\\Windows\\x.xml", "x.xml"},
        {"C:x.xml", "C_x.xml"},
        {"pasta/", "anexo-7"},
        {"..", "anexo-7"},
        {".", "anexo-7"},
        {"", "anexo-7"},
        {"   ", "anexo-7"},
        {".xml", "anexo-7.xml"},
        {"...x.xml", "x.xml"},
        {".oculto.zip", "oculto.zip"},
        {"nota.xml.", "nota.xml"},
        {"nota.xml  ", "nota.xml"},
        {"  nota .xml", "nota.xml"},
        {std::string("a\0b.xml", 7), "ab.xml"},
        {"a\x01\x1f\x7f" "b.xml", "ab.xml"},
        {"a\xc2\x85" "b.xml", "ab.xml"},                          // C1 control NEL
        {"fatura\xe2\x80\xae" "lmx.exe", "faturalmx.exe"},         // right-to-left override
        {"fatura\xd8\x9c" "lmx.exe", "faturalmx.exe"},             // Arabic letter mark
        {"a\xff\xfe" "b.xml", "a__b.xml"},                        // not UTF-8
        {"a\xc3" ".xml", "a_.xml"},                               // a cut sequence
        {"a<b>c:d\"e|f?g*.xml", "a_b_c_d_e_f_g_.xml"},
        {"CON.xml", "_CON.xml"},
        {"nul", "_nul"},
        {"com1.zip", "_com1.zip"},
        {"console.xml", "console.xml"},
        {longo + ".xml", std::string(116, 'a') + ".xml"},
        {acentos + ".xml", std::string(100, 'b') + "ção.xml"},
        {acentos + std::string(20, 'c') + ".xml", std::string(100, 'b') + "ção" + std::string(11, 'c') + ".xml"},
        {"a." + std::string(30, 'x'), "a." + std::string(30, 'x')},  // too long to be an extension
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string nome = NomeSeguroAnexo(c.nome, 7);
        EXPECT_EQ(c.esperado, nome);
        // The limit counts bytes, not characters, and includes the extension: 300 "a" plus ".xml"
        // keeps 116 of them, 116 + 4 = 120.
        EXPECT_LE(nome.size(), 120u);
        EXPECT_EQ(std::string::npos, nome.find_first_of("/\\"));
    }
    // Shortening never splits a character: 119 bytes of "b" and a two-byte "ç".
    const std::string corte = NomeSeguroAnexo(std::string(115, 'b') + "ççç.xml", 1);
    // The extension leaves 116 bytes for the stem. The 115 "b" fit, but the next "ç" needs two
    // bytes and one is free, so it is dropped whole and the result has 119 bytes.
    EXPECT_EQ(std::string(115, 'b') + ".xml", corte);
}

// The last extension decides: "a.b.xml" passes and "nota.xml.pdf" does not. The dot is required,
// so "xml" and "notaxml" are refused.
TEST(AnexoDesejado, OnlyXmlAndZipInAnyCase) {
    for (const char* nome : {"nota.xml", "nota.XML", "lote.Zip", "a.b.xml", "anexo-7.xml"}) EXPECT_TRUE(AnexoDesejado(nome)) << nome;
    for (const char* nome : {"boleto.pdf", "xml", ".xm", "nota.xml.pdf", "notaxml", "lote.zip7", ""})
        EXPECT_FALSE(AnexoDesejado(nome)) << nome;
}

TEST(PortaImap, EmptyOrNineNineThreeIsImplicitTlsAnyOtherIsStartTls) {
    struct Caso {
        std::string campo;
        int porta;
        ImapSeguranca seguranca;
    };
    // The mode follows the parsed number, not the text, so "0993" gives the same result as "993".
    for (const Caso& c : {Caso{"", 993, ImapSeguranca::TlsImplicito}, Caso{"porta", 993, ImapSeguranca::TlsImplicito},
                          Caso{"993", 993, ImapSeguranca::TlsImplicito}, Caso{"143", 143, ImapSeguranca::StartTls},
                          Caso{"1143", 1143, ImapSeguranca::StartTls}, Caso{"0993", 993, ImapSeguranca::TlsImplicito}}) {
        SCOPED_TRACE(c.campo);
        const EnderecoImap e = PortaImap(c.campo);
        EXPECT_EQ(c.porta, e.porta);
        EXPECT_EQ(c.seguranca, e.seguranca);
    }
    struct Erro {
        std::string campo, mensagem;
    };
    // Two kinds of refusal: "99a" and "9 9" do not parse as integers, while 0, 70000 and -143
    // parse but fall outside the port range.
    for (const Erro& c : {Erro{"99a", "'99a' não é um valor inteiro válido"}, Erro{"9 9", "'9 9' não é um valor inteiro válido"},
                          Erro{"0", "Porta IMAP inválida: 0"}, Erro{"70000", "Porta IMAP inválida: 70000"},
                          Erro{"-143", "Porta IMAP inválida: -143"}}) {
        SCOPED_TRACE(c.campo);
        try {
            PortaImap(c.campo);
            // Reached only when the call returns normally; without it a missing exception would
            // let the case pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(c.mensagem, e.what());
        }
    }
}

}  // namespace
}  // namespace lumbra::test
