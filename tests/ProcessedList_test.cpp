// The processed list: case-insensitive look-up, load and save.

#include "service/ProcessedList.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace lumbra::test {
namespace {

TEST(ProcessedList, LooksUpEntriesWithoutRegardToCase) {
    ProcessedList list;
    list.Add("C:\\CONTABILIDADE\\A.XML|25032017140509");
    list.Add("/dados/AÇÃO/Nota Fiscal.xml|01012020000000");
    struct Caso {
        const char* entry;
        bool found;
    };
    for (const Caso& c : {Caso{"c:\\contabilidade\\a.xml|25032017140509", true},
                          Caso{"C:\\CONTABILIDADE\\A.XML|25032017140509", true},
                          Caso{"c:\\contabilidade\\a.xml|25032017140510", false},
                          Caso{"c:\\contabilidade\\a.xm|25032017140509", false},
                          Caso{"/dados/ação/nota fiscal.xml|01012020000000", true},
                          Caso{"/dados/acao/nota fiscal.xml|01012020000000", false},
                          Caso{"", false}}) {
        EXPECT_EQ(c.found, list.Contains(c.entry)) << c.entry;
    }
    EXPECT_EQ("/dados/ação/nota fiscal.xml", DobraCaixa("/dados/AÇÃO/Nota Fiscal.xml"));
}

TEST(ProcessedList, SavesAndLoadsEveryEntryInOrderAndTracksChanges) {
    TempDir dir;
    ProcessedList list;
    EXPECT_FALSE(list.Changed());
    list.Add("/b.xml|1");
    list.Add("/a.xml|2");
    list.Add("/日本/c.xml|3");  // does not fit the 8-bit code page
    list.Add(std::string("/bad\xff name.xml|4"));
    EXPECT_TRUE(list.Changed());
    list.Save(dir.path() / "LMPub.log");
    EXPECT_FALSE(list.Changed());

    ProcessedList back;
    back.Add("/velho|0");
    back.Load(dir.path() / "LMPub.log");
    EXPECT_EQ(list.Entries(), back.Entries());
    EXPECT_FALSE(back.Changed());
    EXPECT_FALSE(back.Contains("/velho|0"));
    EXPECT_TRUE(back.Contains(std::string("/BAD\xff NAME.XML|4")));
}

TEST(ProcessedList, EightBitFileKeepsItsFormat) {
    TempDir dir;
    ProcessedList list;
    list.Add("c:\\contabilidade\\ação.xml|25032017140509");
    list.Save(dir.path() / "LMPub.log");
    EXPECT_EQ("c:\\contabilidade\\a\xe7\xe3o.xml|25032017140509\r\n", TempDir::Read(dir.path() / "LMPub.log"));
}

}  // namespace
}  // namespace lumbra::test
