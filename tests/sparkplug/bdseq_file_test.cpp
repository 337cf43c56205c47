// The bdSeq file: read back as written, any other content taken as none,
// and replaced whole.
#include <gtest/gtest.h>

#include <dirent.h>

#include "host/sparkplug/bdseq_file.h"
#include "tests/support/temp_folder.h"

namespace sparkplugtest {
namespace {

using kelomr::sparkplug::BdSeqFile;

// Lists the folder's entries except "." and "..", so the test can check that Store leaves only the
// target file.
std::vector<std::string> Names(const std::string &folder) {
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder.c_str());
    for (dirent *entry = ::readdir(dir); entry != nullptr; entry = ::readdir(dir)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
            names.push_back(entry->d_name);
        }
    }
    ::closedir(dir);
    return names;
}

// With no file, Load gives 0 and a note. Each stored value, including 0 and 255, reads back with
// an empty note.
TEST(BdSeqFile, ReadsWhatItWroteAndLeavesNothingElse) {
    testsupport::TempFolder folder("bdseq");
    const BdSeqFile file(folder.File("bdseq"));
    std::string note;
    EXPECT_EQ(file.Load(&note), 0);
    EXPECT_NE(note.find("no bdSeq file"), std::string::npos) << note;
    for (int next : {1, 255, 0, 17}) {
        std::string why;
        ASSERT_TRUE(file.Store(static_cast<uint8_t>(next), &why)) << why;
        EXPECT_EQ(file.Load(&note), next);
        EXPECT_EQ(note, "");
    }
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"bdseq"});
}

// Only decimal 0 to 255 reads back, leading zeros allowed and at most one trailing newline, so
// "007" gives 7. Anything else gives 0 with a note.
TEST(BdSeqFile, AnythingButANumberTo255StartsAtZeroWithANote) {
    testsupport::TempFolder folder("bdseq");
    const std::pair<std::string, int> cases[] = {
        {"42", 42},
        {"42\n", 42},
        {"007", 7},
        {"", 0},
        {"\n", 0},
        {"256", 0},
        {"-1", 0},
        {"4 2", 0},
        {"42\n\n", 0},
        {"0x2A", 0},
        {"1000", 0},
        {std::string("4\0", 2), 0},
        {std::string(100, '1'), 0},
    };
    for (const auto &[contents, expected] : cases) {
        SCOPED_TRACE(contents);
        const BdSeqFile file(folder.WriteFile("bdseq", contents));
        std::string note;
        EXPECT_EQ(file.Load(&note), expected);
        EXPECT_EQ(note.empty(), expected != 0 || contents == "0") << note;
    }
}

// A failed Store puts the path and the system's error text in why.
TEST(BdSeqFile, AFileThatCannotBeWrittenSaysWhy) {
    testsupport::TempFolder folder("bdseq");
    const BdSeqFile file(folder.File("missing/bdseq"));
    std::string why;
    EXPECT_FALSE(file.Store(3, &why));
    EXPECT_NE(why.find("missing/bdseq"), std::string::npos) << why;
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

} // namespace
} // namespace sparkplugtest
