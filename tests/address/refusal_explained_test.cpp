// kelomr explains a refused tag by rules of its own. They must be the
// driver's: over the address corpus and the check tables, kelomr names a
// reason exactly when the driver's check refuses the text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/engine/tag_diagnosis.h"
#include "tests/address/check_tables.h"

namespace {

// A check as the address fuzz target's seeds hold it: byte 0 picks the block
// check (bit 0) or a null text (bit 7), bytes 1-4 are the value type and
// bytes 5-8 the count, little-endian; the text follows up to its first NUL.
struct Seed {
    std::string name;
    int32_t function = FN_CHECK_TAG;
    bool nullText = false;
    int32_t valueType = 0;
    int32_t count = 0;
    std::string text;
};

constexpr size_t SEED_HEADER = 9;

int32_t LittleEndian32(const uint8_t *bytes) {
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

Seed SeedOf(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    uint8_t header[SEED_HEADER] = {};
    std::memcpy(header, bytes.data(), std::min(bytes.size(), SEED_HEADER));
    Seed seed;
    seed.name = path.filename().string();
    seed.function = (header[0] & 1) != 0 ? FN_CHECK_BLOCK : FN_CHECK_TAG;
    seed.nullText = (header[0] & 0x80) != 0;
    seed.valueType = LittleEndian32(header + 1);
    seed.count = LittleEndian32(header + 5);
    if (bytes.size() > SEED_HEADER) {
        const char *text = reinterpret_cast<const char *>(bytes.data() + SEED_HEADER);
        seed.text.assign(text, strnlen(text, bytes.size() - SEED_HEADER));
    }
    return seed;
}

class RefusalExplainedTest : public AddressCheckTest {
  protected:
    // The driver's answer and kelomr's explanation of one check, compared.
    void ExpectAgreement(int32_t function, const std::string &text, int32_t valueType, int32_t count) {
        SCOPED_TRACE(::testing::Message() << (function == FN_CHECK_BLOCK ? "block " : "tag ") << "'" << text
                                          << "' valueType " << valueType << " count " << count);
        TagAddress tag{};
        const bool refused = Check(function, text.c_str(), valueType, count, &tag) != RC_OK;
        kelomr::RefusalContext context;
        context.valueType = valueType;
        context.block = function == FN_CHECK_BLOCK;
        context.count = count;
        // The fixture's station file holds stations 01 and 99.
        context.stationConfigured = [](int station) { return station == 1 || station == 99; };
        context.stationFile = "kelOMR01.int";
        const std::string reason = kelomr::ExplainRefusal(text, context);
        const bool explained = reason != kelomr::UNEXPLAINED_REFUSAL;
        EXPECT_EQ(explained, refused) << (refused ? "the driver refused; kelomr has no reason"
                                                  : "the driver accepted; kelomr gives the reason: " + reason);
        ++compared;
    }

    void ExpectTableAgreement(int32_t function, const std::vector<CheckCase> &rows) {
        for (const CheckCase &row : rows) {
            for (int32_t valueType : row.valueTypes) {
                ExpectAgreement(function, row.text, valueType, function == FN_CHECK_BLOCK ? row.count : 0);
            }
        }
    }

    int compared = 0;
};

TEST_F(RefusalExplainedTest, OverTheAddressCorpus) {
    const std::filesystem::path corpus = ADDRESS_CORPUS;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        const Seed seed = SeedOf(entry.path());
        SCOPED_TRACE(seed.name);
        // A host always has a text to explain; the driver's answer to none is its own test.
        if (!seed.nullText) {
            ExpectAgreement(seed.function, seed.text, seed.valueType, seed.count);
        }
    }
    EXPECT_GT(compared, 0) << "the corpus holds seeds";
}

TEST_F(RefusalExplainedTest, OverTheCheckTables) {
    ExpectTableAgreement(FN_CHECK_TAG, AcceptedTagTexts());
    ExpectTableAgreement(FN_CHECK_TAG, RefusedTagTexts());
    ExpectTableAgreement(FN_CHECK_BLOCK, BlockChecks());
}

} // namespace
