#include "common/FileNames.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumbra {
namespace {

using test::TempDir;

struct ResolveCase {
    const char* name;
    std::vector<std::string> existing;
    std::string asked;
    std::string expected;
};

TEST(ResolveNoCase, FindsTheExistingSpelling) {
    const std::vector<ResolveCase> cases = {
        {"exact spelling", {"LMPub.dat"}, "LMPub.dat", "LMPub.dat"},
        {"other case", {"lmpub.dat"}, "LMPub.dat", "lmpub.dat"},
        {"nothing there", {"LMPub.log"}, "LMPub.dat", "LMPub.dat"},
        {"exact wins over another case", {"lmpub.dat", "LMPub.dat"}, "lmpub.dat", "lmpub.dat"},
        {"two other spellings: first in byte order", {"lmpub.dat", "LMPUB.DAT"}, "LMPub.dat", "LMPUB.DAT"},
        {"only ASCII letters fold", {"AÇÃO.txt"}, "aÇÃo.txt", "AÇÃO.txt"},
        {"non-ASCII case does not fold", {"ação.txt"}, "AÇÃO.txt", "AÇÃO.txt"},
        {"a folder counts too", {"Sub/x"}, "sub", "Sub"},
        {"a name with a folder part is taken as given", {"Sub/x"}, "sub/x", "sub/x"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& e : c.existing) dir.Write(e, "");
        EXPECT_EQ(ResolveNoCase(dir.path(), c.asked), dir.path() / c.expected) << c.name;
        EXPECT_EQ(ResolveNoCase(dir.folder(), c.asked), dir.path() / c.expected) << c.name << " (folder text)";
    }
}

TEST(ResolveNoCase, MissingFolderGivesTheNameAsAsked) {
    TempDir dir;
    auto missing = dir.path() / "nao-existe";
    EXPECT_EQ(ResolveNoCase(missing, "LMPub.dat"), missing / "LMPub.dat");
}

}  // namespace
}  // namespace lumbra
