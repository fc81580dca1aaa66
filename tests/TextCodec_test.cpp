/*
 * Tests the conversion of raw bytes in Windows-1252, UTF-8 and UTF-16 to lists of UTF-8 lines and
 * back, first in memory and then through files. The table-driven tests fix what decoding yields
 * for given bytes, and the encoding tests then feed encoded lines back into the decoder, because a
 * choice of encoding is only good if the reader detects the same one. The file tests build on
 * both, for replacing a whole file and for appending to one. They often compare raw bytes rather
 * than decoded lines, so that a mistake shared by writer and reader would still show.
 */
#include "common/Error.h"
#include "common/TextCodec.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace lumbra {
namespace {

using Lines = std::vector<std::string>;
using test::TempDir;

// A std::string rather than a literal, so that kBom8 + "..." concatenates; adding two literals
// would not compile.
const std::string kBom8 = "\xEF\xBB\xBF";

// Bytes of UTF-16 text given as code units.
std::string Utf16(std::initializer_list<char16_t> units, bool bigEndian) {
    // Adds no mark and checks nothing: callers put 0xFEFF first when they want one, and may pass
    // unpaired surrogates on purpose. 0x65E5 becomes 65 E5 in big-endian order and E5 65 in
    // little-endian.
    std::string out;
    for (char16_t u : units) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// One input with the lines and the encoding expected from it. A literal converted to bytes would
// stop at its first NUL, so inputs with NULs are built by Utf16, which appends byte by byte.
struct DecodeCase {
    const char* name;
    std::string bytes;
    Lines lines;
    TextEncoding encoding;
};

TEST(DecodeText, SplitsLinesAndHonoursByteOrderMarks) {
    // In the surrogate pair case, D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. In the
    // odd-length case, D800, DC00 and the single trailing byte yield one U+FFFD apiece, with the x
    // kept between the first two.
    const std::vector<DecodeCase> cases = {
        {"empty input has no lines", "", {}, TextEncoding::Cp1252},
        {"CR LF, lone CR, lone LF; last line without end", "a\r\nb\rc\nd", {"a", "b", "c", "d"}, TextEncoding::Cp1252},
        {"final CR LF adds no line", "a\r\n", {"a"}, TextEncoding::Cp1252},
        {"empty lines keep their place", "\r\n\r\nx\r\n", {"", "", "x"}, TextEncoding::Cp1252},
        {"LF then CR are two ends", "\n\r", {"", ""}, TextEncoding::Cp1252},
        {"cp1252 accents and the euro sign", "Publica\xE7\xE3o \x80", {"Publicação €"}, TextEncoding::Cp1252},
        {"undefined cp1252 bytes map to C1 controls", "\x81\x8D\x8F\x90\x9D",
         {"\u0081\u008D\u008F\u0090\u009D"}, TextEncoding::Cp1252},
        {"UTF-8 mark", kBom8 + "ação\r\n日本", {"ação", "日本"}, TextEncoding::Utf8Bom},
        {"UTF-8 mark alone", kBom8, {}, TextEncoding::Utf8Bom},
        {"invalid UTF-8 bytes after the mark are kept", kBom8 + "/tmp/\xFF\xC3(\r\n\xED\xA0\x80",
         {"/tmp/\xFF\xC3(", "\xED\xA0\x80"}, TextEncoding::Utf8Bom},
        {"UTF-16 LE with a surrogate pair", Utf16({0xFEFF, 'a', 0xE7, '\r', '\n', 0xD83D, 0xDE00, '\r', 'z'}, false),
         {"aç", "\U0001F600", "z"}, TextEncoding::Utf16LE},
        {"UTF-16 BE", Utf16({0xFEFF, 0x65E5, '\n', 'b'}, true), {"日", "b"}, TextEncoding::Utf16BE},
        {"UTF-16 unpaired surrogates and an odd last byte", Utf16({0xFEFF, 0xD800, 'x', 0xDC00}, false) + "y",
         {"\uFFFDx\uFFFD\uFFFD"}, TextEncoding::Utf16LE},
        {"UTF-16 high surrogate at the end", Utf16({0xFEFF, 'a', 0xDBFF}, true), {"a\uFFFD"}, TextEncoding::Utf16BE},
        {"UTF-16 LE without a mark", Utf16({'|', 'c', 0xE7, '\r', '\n', 'b'}, false), {"|cç", "b"}, TextEncoding::Utf16LE},
        {"UTF-16 BE without a mark", Utf16({';', 0x65E5}, true), {";日"}, TextEncoding::Utf16BE},
        {"UTF-8 without a mark, as Notepad saves it", "|publicar|1|\"C:\\Empresa B Ação\\*.xml\"|0|\r\n# não\r\n",
         {"|publicar|1|\"C:\\Empresa B Ação\\*.xml\"|0|", "# não"}, TextEncoding::Utf8},
        {"one byte that is no UTF-8 makes it all Windows-1252", "a\xC3\xA7\xC3\xA3o\r\n\xE7", {"aÃ§Ã£o", "ç"}, TextEncoding::Cp1252},
        {"overlong and surrogate forms are no UTF-8", "\xC0\xAF\xED\xA0\x80", {"À¯í\u00A0€"}, TextEncoding::Cp1252},
    };
    for (const auto& c : cases) {
        DecodedText decoded = DecodeText(c.bytes);
        EXPECT_EQ(decoded.lines, c.lines) << c.name;
        EXPECT_EQ(decoded.encoding, c.encoding) << c.name;
        // The callback form must deliver the same lines in the same order as DecodeText. Each view
        // is copied into a string, so the comparison does not depend on how long the viewed text
        // lives.
        Lines porLinha;
        ForEachDecodedLine(c.bytes, [&](std::string_view l) { porLinha.emplace_back(l); });
        EXPECT_EQ(porLinha, c.lines) << c.name;
    }
}

TEST(Cp1252, EveryByteMapsAndComesBack) {
    // Starts at byte 0, so a NUL inside the text has to survive both directions as well.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string utf8 = Cp1252ToUtf8(all);
    EXPECT_TRUE(FitsCp1252(utf8));
    EXPECT_EQ(Utf8ToCp1252(utf8), all);

    EXPECT_EQ(Cp1252ToUtf8("\x80\x8A\x9F\xA0\xE7\xFF"), "€Š\u0178\u00A0çÿ");

    // Every defined byte agrees with the C library's own table; the five undefined ones (which
    // it refuses) are the C1 controls of the same value.
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    // iconv_open reports failure as -1 cast to iconv_t. The test must stop here then, since the
    // loop would hand iconv an invalid descriptor.
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        char out[8];
        // iconv advances both pointers and lowers both counts, so they are set up anew for each
        // byte. After a successful call outp marks the end of the output, which has no terminating
        // NUL.
        char* inp = &in;
        char* outp = out;
        std::size_t inLeft = 1, outLeft = sizeof out;
        // The count constructor keeps byte 0 as a string of length one.
        std::string mine = Cp1252ToUtf8(std::string(1, in));
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1)) {
            EXPECT_TRUE(b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) << b;
            // Code points U+0080 to U+00BF are encoded in UTF-8 as C2 followed by a byte equal to
            // the code point, so 0x81 is expected as C2 81.
            std::string c1 = {static_cast<char>(0xC2), static_cast<char>(b)};
            EXPECT_EQ(mine, c1) << b;
        } else {
            EXPECT_EQ(mine, std::string(out, outp)) << b;
        }
    }
    iconv_close(cd);
}

TEST(Cp1252, FitsOnlyValidUtf8WithACp1252Byte) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"Ação ‰ – “x” €", true},
        {"\u0081", true},          // kept by the undefined byte 81
        {"\u0080", false},         // its byte stands for the euro sign
        {"日本", false},
        {"\U0001F600", false},
        {"\xC3", false},           // truncated sequence
        {"\xC0\xAF", false},       // overlong "/"
        {"\xED\xA0\x80", false},   // encoded surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"a\xFF", false},
    };
    for (const auto& [text, fits] : cases) EXPECT_EQ(FitsCp1252(text), fits) << text;

    // A character that does not fit becomes a single question mark, not one per byte: 日 takes
    // three bytes in UTF-8 but leaves one mark. Bytes that are no UTF-8 count singly, so FF and a
    // cut-off C3 give two.
    EXPECT_EQ(Utf8ToCp1252("a日b"), "a?b");
    EXPECT_EQ(Utf8ToCp1252("x\xFF\xC3"), "x??");
    EXPECT_EQ(Utf8ToCp1252("são €"), "s\xE3o \x80");
}

// The one UTF-8 decoder: only the shortest form of a code point up to U+10FFFF, surrogates left
// out, and a sequence cut short by the end of the text told apart from a broken one.
TEST(LeUtf8, TakesOnlyWellFormedCharacters) {
    // Expected result for the start of bytes: tamanho is the length of the well-formed character,
    // or 0 with codigo 0 if there is none. incompleto is set only where more bytes could still
    // complete the sequence.
    struct Caso {
        const char* bytes;
        std::size_t tamanho;
        char32_t codigo;
        bool incompleto;
    };
    // E2 82 is incomplete, as a byte from 80 to BF would finish it, while E0 80 is already broken
    // because E0 needs A0 to BF next. The literal "\xC3" "A" is split because A is a hex digit and
    // would otherwise be read as part of the escape.
    const std::vector<Caso> casos = {
        {"A", 1, U'A', false},
        {"\xC3\xA7", 2, U'ç', false},
        {"\xE2\x82\xAC", 3, U'€', false},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, false},
        {"\xEF\xBF\xBF", 3, 0xFFFF, false},
        {"\xC0\xAF", 0, 0, false},          // overlong "/"
        {"\xC1\xBF", 0, 0, false},          // overlong
        {"\xE0\x80\xAF", 0, 0, false},      // overlong "/"
        {"\xF0\x80\x80\xAF", 0, 0, false},  // overlong "/"
        {"\xED\xA0\x80", 0, 0, false},      // a surrogate
        {"\xED\xBF\xBF", 0, 0, false},      // a surrogate
        {"\xF4\x90\x80\x80", 0, 0, false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0, false},
        {"\x80", 0, 0, false},                // a lone continuation byte
        {"\xC3" "A", 0, 0, false},
        {"\xE2\x82", 0, 0, true},            // cut short by the end of the text
        {"\xF0\x9F\x98", 0, 0, true},
        {"\xE0\x80", 0, 0, false},           // cut short, but no character begins so
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        const CaractereUtf8 lido = LeUtf8(c.bytes, 0);
        EXPECT_EQ(lido.tamanho, c.tamanho);
        EXPECT_EQ(lido.codigo, c.codigo);
        EXPECT_EQ(lido.incompleto, c.incompleto);
        // Holds because the well-formed rows contain exactly one character and no row is empty: a
        // length of 0 can then never equal the size of the text, and a valid row is covered
        // completely.
        EXPECT_EQ(Utf8Valido(c.bytes), c.tamanho == std::string_view(c.bytes).size());
    }
}

TEST(EncodeLines, WritesEachEncodingWithCrLfAfterEveryLine) {
    const Lines lines = {"ação", ""};
    // The empty second line still gets its own CR LF, hence two in a row at the end.
    EXPECT_EQ(EncodeLines(lines, TextEncoding::Cp1252), "a\xE7\xE3o\r\n\r\n");
    EXPECT_EQ(EncodeLines(lines, TextEncoding::Utf8Bom), kBom8 + "ação\r\n\r\n");
    EXPECT_EQ(EncodeLines(lines, TextEncoding::Utf16LE), Utf16({0xFEFF, 'a', 0xE7, 0xE3, 'o', '\r', '\n', '\r', '\n'}, false));
    EXPECT_EQ(EncodeLines(lines, TextEncoding::Utf16BE), Utf16({0xFEFF, 'a', 0xE7, 0xE3, 'o', '\r', '\n', '\r', '\n'}, true));
    // Without lines nothing is written in Windows-1252, but the UTF-8 form still carries its mark,
    // so the encoding can be recognised later.
    EXPECT_EQ(EncodeLines({}, TextEncoding::Cp1252), "");
    EXPECT_EQ(EncodeLines({}, TextEncoding::Utf8Bom), kBom8);
}

TEST(EncodeLines, RoundTripsThroughDecode) {
    // In Windows-1252 these lines contain E7 followed by E3, which is no UTF-8, so the decoder
    // settles on Windows-1252. Text whose bytes happened to form UTF-8 would not come back
    // unchanged.
    const Lines accents = {"C:\\Notas\\Publicação", "", "€ ‰ Ÿ", "last"};
    const Lines wide = {"日本 \U0001F600", "", "ação"};
    const Lines invalid = {"/srv/nfe/\xFF\xFEnota.xml", "\xC3(", ""};

    EXPECT_EQ(DecodeText(EncodeLines(accents, TextEncoding::Cp1252)).lines, accents);
    for (TextEncoding enc : {TextEncoding::Utf8Bom, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
        DecodedText back = DecodeText(EncodeLines(wide, enc));
        EXPECT_EQ(back.lines, wide);
        EXPECT_EQ(back.encoding, enc);
    }
    // Only UTF-8 with a mark is tried here: its decoder keeps invalid bytes as they are, whereas
    // Windows-1252 would turn them into question marks. The empty last line survives because every
    // line is written with its end.
    EXPECT_EQ(DecodeText(EncodeLines(invalid, TextEncoding::Utf8Bom)).lines, invalid);
}

TEST(ChooseEncoding, PrefersCp1252AndFallsBackToUtf8WithMark) {
    EXPECT_EQ(ChooseEncoding({}), TextEncoding::Cp1252);
    EXPECT_EQ(ChooseEncoding({"ação|20240101", "€"}), TextEncoding::Cp1252);
    EXPECT_EQ(ChooseEncoding({"ação", "/srv/日本.xml"}), TextEncoding::Utf8Bom);
    EXPECT_EQ(ChooseEncoding({"/srv/\xFF.xml"}), TextEncoding::Utf8Bom);

    // First lines whose Windows-1252 bytes would read as a byte-order mark, or as UTF-16 without one.
    for (const std::string& first : Lines{"ï»¿abc", "ÿþ", "þÿx", std::string("\0a", 2), std::string("a\0", 2), std::string("\0", 1)}) {
        // The first line matters because its bytes open the file: "ÿþ" would be written as FF FE,
        // the UTF-16 LE mark. The strings with a NUL are given their length explicitly, or they
        // would end at it.
        Lines lines = {first, "b"};
        EXPECT_EQ(ChooseEncoding(lines), TextEncoding::Utf8Bom) << first;
        EXPECT_EQ(DecodeText(EncodeLines(lines, ChooseEncoding(lines))).lines, lines) << first;
    }
    // The same characters on a later line are harmless, since a mark counts only at the very
    // start.
    EXPECT_EQ(ChooseEncoding({"x", "ÿþ"}), TextEncoding::Cp1252);

    // Lines whose Windows-1252 bytes are UTF-8 as a whole: "Ã©" would be read back as "é".
    for (const Lines& lines : {Lines{"/dados/relatÃ³rio.xml|20240101", "b"}, Lines{"a", "Ã©Ã§"}}) {
        // The bytes of all lines count together: in the second list "a" is plain ASCII and "Ã©Ã§"
        // becomes C3 A9 C3 A7, so the whole would be read as UTF-8 and return as "éç".
        EXPECT_EQ(ChooseEncoding(lines), TextEncoding::Utf8Bom) << lines[0];
        EXPECT_EQ(DecodeText(EncodeLines(lines, ChooseEncoding(lines))).lines, lines) << lines[0];
    }
    EXPECT_EQ(ChooseEncoding({"Ã©", "ação"}), TextEncoding::Cp1252) << "ç and ã alone are no UTF-8";
}

// ---- Files

std::vector<std::string> Entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // directory_iterator gives no fixed order, so comparing the result with a list is reliable
    // only while a folder holds at most one entry, as in the tests here.
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

TEST(TextFiles, WriteAtomicReplacesContentAndLeavesNoTemporary) {
    TempDir dir;
    auto file = dir.path() / "LMPub.log";

    WriteTextFileAtomic(file, {"c:\\a\\ação.xml|20240102030405", "second", "third"});
    EXPECT_EQ(TempDir::Read(file), "c:\\a\\a\xE7\xE3o.xml|20240102030405\r\nsecond\r\nthird\r\n");

    ::chmod(file.c_str(), 0640);
    // Replaces a file whose mode was just set by chmod, which the umask does not affect. The mode
    // must carry over to the new content, although that arrives through a temporary file.
    WriteTextFileAtomic(file, {"only"});
    EXPECT_EQ(TempDir::Read(file), "only\r\n");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640));
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"LMPub.log"});

    WriteTextFileAtomic(file, {});
    EXPECT_EQ(TempDir::Read(file), "");
}

TEST(TextFiles, WriteAtomicUsesUtf8WithMarkForPathsOutsideCp1252) {
    TempDir dir;
    auto file = dir.path() / "LMPub.log";
    const Lines lines = {"/srv/nfe/ação.xml|1", "/srv/nfe/\xFF\xFE.xml|2", "/srv/日本.xml|3"};
    WriteTextFileAtomic(file, lines);
    // Compares the raw start of the file, because ReadTextLines drops the mark from the lines it
    // returns.
    EXPECT_EQ(TempDir::Read(file).substr(0, 3), kBom8);
    EXPECT_EQ(ReadTextLines(file), lines);
}

TEST(TextFiles, FailuresThrowNamingThePathAndKeepTheFolderClean) {
    TempDir dir;
    // The target is a folder: the rename fails after the temporary was written.
    std::filesystem::create_directory(dir.path() / "busy");
    try {
        WriteTextFileAtomic(dir.path() / "busy", {"x"});
        // Reached only if nothing was thrown; without it a call that wrongly succeeds would pass
        // the test unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find((dir.path() / "busy").string()), std::string::npos) << e.what();
    }
    // Only the folder that was the target remains, so the temporary was removed on the failure
    // path too.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"busy"});

    EXPECT_THROW(WriteTextFileAtomic(dir.path() / "missing" / "f.txt", {"x"}), Error);
    try {
        ReadTextLines(dir.path() / "absent.dat");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("absent.dat"), std::string::npos) << e.what();
    }
    EXPECT_THROW(ReadTextLines(dir.path() / "busy"), Error);
}

TEST(TextFiles, AppendCreatesCp1252OrUtf8WithMarkAndKeepsAppending) {
    TempDir dir;
    auto plain = dir.path() / "plain.log";
    ASSERT_TRUE(AppendTextLines(plain, {"[10:00:00] início"}));
    ASSERT_TRUE(AppendTextLines(plain, {"[10:00:01] fim", "  detalhe"}));
    // The literal is split after \xED because the following c is a hex digit and would be taken
    // into the escape.
    EXPECT_EQ(TempDir::Read(plain), "[10:00:00] in\xED" "cio\r\n[10:00:01] fim\r\n  detalhe\r\n");

    auto wide = dir.path() / "wide.log";
    ASSERT_TRUE(AppendTextLines(wide, {"/srv/日本.xml"}));
    // This line would fit Windows-1252, but the file already began as UTF-8, so it is written as
    // UTF-8 and without a second mark.
    ASSERT_TRUE(AppendTextLines(wide, {"ação"}));
    EXPECT_EQ(TempDir::Read(wide), kBom8 + "/srv/日本.xml\r\nação\r\n");

    // Appending reports failure by returning false, unlike WriteTextFileAtomic, which throws. A
    // missing folder is not created, and a folder as the target fails as well.
    EXPECT_FALSE(AppendTextLines(dir.path() / "missing" / "x.log", {"a"}));
    EXPECT_FALSE(AppendTextLines(dir.path(), {"a"}));
}

TEST(TextFiles, AppendKeepsTheEncodingOfAnExistingFile) {
    TempDir dir;
    auto utf8 = dir.Write("u.log", kBom8 + "antes\r\n");
    ASSERT_TRUE(AppendTextLines(utf8, {"ação €"}));
    EXPECT_EQ(TempDir::Read(utf8), kBom8 + "antes\r\nação €\r\n");

    auto le = dir.Write("le.log", Utf16({0xFEFF, 'a', '\r', '\n'}, false));
    ASSERT_TRUE(AppendTextLines(le, {"ç"}));
    EXPECT_EQ(TempDir::Read(le), Utf16({0xFEFF, 'a', '\r', '\n', 0xE7, '\r', '\n'}, false));

    auto be = dir.Write("be.log", Utf16({0xFEFF, 'a', '\r', '\n'}, true));
    ASSERT_TRUE(AppendTextLines(be, {"日"}));
    // Reading back "a" and "日" as two lines shows that the appended units, line end included, use
    // the big-endian order of the mark.
    EXPECT_EQ(ReadTextLines(be), (Lines{"a", "日"}));

    // No mark: Windows-1252, even for a line that does not fit it.
    auto cp = dir.Write("cp.log", "x\r\n");
    ASSERT_TRUE(AppendTextLines(cp, {"日 ç"}));
    EXPECT_EQ(TempDir::Read(cp), "x\r\n? \xE7\r\n");

    // A last line without an end is ended first, so the new line stays a line of its own.
    auto open = dir.Write("open.log", "sem fim");
    ASSERT_TRUE(AppendTextLines(open, {"novo"}));
    EXPECT_EQ(ReadTextLines(open), (Lines{"sem fim", "novo"}));

    // An empty existing file is a new one.
    auto empty = dir.Write("empty.log", "");
    ASSERT_TRUE(AppendTextLines(empty, {"日"}));
    EXPECT_EQ(TempDir::Read(empty), kBom8 + "日\r\n");
}

TEST(TextFiles, AppendKeepsLinesOfOtherWriters) {
    TempDir dir;
    auto file = dir.path() / "LMSrv20240102.log";
    ASSERT_TRUE(AppendTextLines(file, {"service 1"}));
    {
        // The block closes the stream and so flushes it before the next append; otherwise "updater
        // 1" could land after "service 2" or be missing when the file is read.
        std::ofstream other(file, std::ios::binary | std::ios::app);
        other << "updater 1\r\n";
    }
    ASSERT_TRUE(AppendTextLines(file, {"service 2"}));
    EXPECT_EQ(ReadTextLines(file), (Lines{"service 1", "updater 1", "service 2"}));

    // Writers at the same time: every line arrives whole, none is lost.
    auto shared = dir.path() / "shared.log";
    constexpr int kWriters = 4, kLines = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop changes it while the threads run. The file does
        // not exist yet, so the writers also compete to create it.
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLines; ++i) {
                std::string line = "writer " + std::to_string(w) + " line " + std::to_string(i) + " ação";
                // The result is not checked in the thread; a failed append shows up as missing
                // lines in the count below. Two lines go into one call to test that they stay
                // together.
                AppendTextLines(shared, {line, "  " + line});
            }
        });
    }
    for (auto& t : writers) t.join();
    Lines lines = ReadTextLines(shared);
    // 2 lines * 4 writers * 200 rounds make 1600. The check has to stop the test, because the loop
    // below reads lines[i + 1] and relies on an even count.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kWriters * kLines));
    // Holds the next round expected from each writer: writers may interleave in any way, but the
    // rounds of one writer must appear in order.
    std::vector<int> next(kWriters, 0);
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        // "writer " has seven characters, so index 7 is the writer's digit. This works only while
        // kWriters is at most 10, and the two checks keep w a valid index into next.
        int w = lines[i][7] - '0';
        ASSERT_GE(w, 0);
        ASSERT_LT(w, kWriters);
        std::string expected = "writer " + std::to_string(w) + " line " + std::to_string(next[w]++) + " ação";
        ASSERT_EQ(lines[i], expected);
        ASSERT_EQ(lines[i + 1], "  " + expected);
    }
}

}  // namespace
}  // namespace lumbra
