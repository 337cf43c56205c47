// kelomr takes a tag text only when the driver reads it exactly as written:
// the driver passes over what its positions do not examine, so a text it
// accepts may name another item than it seems to. Held against the driver's
// own check: over every suffix its positions 9 to 11 admit, kelomr accepts a
// text exactly when the driver does and the text is in the one written form,
// and every refusal names a form that the driver reads as the same item.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "host/engine/tag_form.h"
#include "tests/address/address_check.h"

namespace {

// The written form on its own terms: station, area name, word address, then
// nothing, F, B, two bit digits, or S and a length without a leading zero.
const std::regex WRITTEN_FORM(R"(\d\d(DM|IR|LR|HR|AR|IO|TS|TV|EM|E[0-9A-F])\d{5}(|F|B|[01]\d|S[1-9]\d?))",
                              std::regex::icase);

struct Judgement {
    bool driverAccepts = false;
    TagAddress address{};
    std::string otherwise; // kelomr's reason, empty when it takes the text
};

class TagFormTest : public AddressCheckTest {
  protected:
    Judgement Judge(int32_t function, const std::string &text, int32_t valueType) {
        Judgement judgement;
        judgement.driverAccepts = Check(function, text.c_str(), valueType, 2, &judgement.address) == RC_OK;
        if (judgement.driverAccepts) {
            judgement.otherwise = kelomr::NonCanonicalReason(text, judgement.address);
        }
        return judgement;
    }
};

struct FormCase {
    const char *text;
    int32_t valueType;
    int32_t function;
    const char *readAs;     // null: kelomr takes the text as written
    const char *inWords;    // part of the reason
    const char *passedOver; // part of the reason, or null
};

TEST_F(TagFormTest, TakesTheWrittenFormAndNamesItForAnyOther) {
    const FormCase cases[] = {
        {"01DM00100", 1, FN_CHECK_TAG, nullptr, nullptr, nullptr},
        {"01dm00100", 1, FN_CHECK_TAG, nullptr, nullptr, nullptr},
        {"01Dm0010005", TYPE_BIT, FN_CHECK_TAG, nullptr, nullptr, nullptr},
        {"01dm00200s20", TYPE_TEXT, FN_CHECK_TAG, nullptr, nullptr, nullptr},
        {"01IO00010", 1, FN_CHECK_TAG, nullptr, nullptr, nullptr},
        {"01E000000", 1, FN_CHECK_TAG, nullptr, nullptr, nullptr},
        {"01DM00800123", TYPE_BIT, FN_CHECK_TAG, "01DM0080012", "bit 12 of DM 800", "the '3' behind it"},
        {"01DM00100159", TYPE_BIT, FN_CHECK_TAG, "01DM0010015", "bit 15 of DM 100", "the '9' behind it"},
        {"01DM00802F9", TYPE_FLOAT, FN_CHECK_TAG, "01DM00802F", "a float in DM 802-803", "the '9' behind it"},
        {"01dm00100f99", TYPE_FLOAT, FN_CHECK_TAG, "01DM00100F", "a float in DM 100-101", "the '99' behind it"},
        {"01DM00100B7", TYPE_LONG, FN_CHECK_TAG, "01DM00100B", "an 8-digit BCD number in DM 100-101", "'7'"},
        {"01DM00100 12", 1, FN_CHECK_TAG, "01DM00100", "the word DM 100", "the ' 12' behind it"},
        {"01DM00100   ", 1, FN_CHECK_TAG, "01DM00100", "the word DM 100", "the blanks behind it"},
        {"01TS00007 1", 1, FN_CHECK_TAG, "01TS00007", "the completion flag of timer/counter 7", "' 1'"},
        {"01TV00007 9", 1, FN_CHECK_TAG, "01TV00007", "the present value of timer/counter 7", "' 9'"},
        {"01EA00010 5", 1, FN_CHECK_TAG, "01EA00010", "the word EA 10", "' 5'"},
        {"01DM00200S04", TYPE_TEXT, FN_CHECK_TAG, "01DM00200S4", "a text of 4 characters from DM 200", nullptr},
        {"01DM00200S 4", TYPE_TEXT, FN_CHECK_TAG, "01DM00200S4", "a text of 4 characters from DM 200", nullptr},
        {"01DM00200S02", TYPE_TEXT, FN_CHECK_TAG, "01DM00200S2", "a text of 2 characters", nullptr},
        {"01DM00200S4 ", TYPE_TEXT, FN_CHECK_TAG, "01DM00200S4", "a text of 4", "the blanks behind it"},
        {"01DM00100F9", TYPE_FLOAT, FN_CHECK_BLOCK, "01DM00100F", "a float in DM 100-101", "'9'"},
        {"01DM00100 3", 1, FN_CHECK_BLOCK, "01DM00100", "the word DM 100", "' 3'"},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << "'" << c.text << "'" << (c.function == FN_CHECK_BLOCK ? " block" : ""));
        Judgement judgement = Judge(c.function, c.text, c.valueType);
        ASSERT_TRUE(judgement.driverAccepts) << "the driver takes every text of this table";
        if (c.readAs == nullptr) {
            EXPECT_EQ(judgement.otherwise, "");
            continue;
        }
        const std::string &reason = judgement.otherwise;
        EXPECT_NE(reason.find(std::string("the driver would read it as ") + c.readAs), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.inWords), std::string::npos) << reason;
        EXPECT_NE(reason.find(std::string("; write ") + c.readAs), std::string::npos) << reason;
        if (c.passedOver != nullptr) {
            EXPECT_NE(reason.find(c.passedOver), std::string::npos) << reason;
        }
    }
}

// Every text the template admits at positions 9 to 11 (letters in both
// cases), behind word texts of several areas, in full and without its
// trailing blanks, for each value type with a rule and one without, in tag
// and block checks.
std::vector<std::string> TextsOfTheTemplate() {
    const std::string suffixes = "01FBSfbs ";
    const std::string lastTwo = "0123456789 ";
    std::vector<std::string> texts;
    for (const char *word : {"01DM00100", "99tv00007", "01EF99998", "01HR00011"}) {
        for (char nine : suffixes) {
            for (char ten : lastTwo) {
                for (char eleven : lastTwo) {
                    std::string text = std::string(word) + nine + ten + eleven;
                    texts.push_back(text);
                    size_t end = text.find_last_not_of(' ');
                    if (end + 1 < text.size()) {
                        texts.push_back(text.substr(0, end + 1));
                    }
                }
            }
        }
    }
    return texts;
}

TEST_F(TagFormTest, AcceptsExactlyTheWrittenFormOfWhatTheDriverAccepts) {
    size_t accepted = 0;
    size_t refused = 0;
    for (const std::string &text : TextsOfTheTemplate()) {
        for (int32_t function : {FN_CHECK_TAG, FN_CHECK_BLOCK}) {
            for (int32_t valueType :
                 {1, int32_t{TYPE_FLOAT}, int32_t{TYPE_LONG}, int32_t{TYPE_BIT}, int32_t{TYPE_TEXT}}) {
                Judgement judgement = Judge(function, text, valueType);
                if (!judgement.driverAccepts) {
                    continue;
                }
                SCOPED_TRACE(::testing::Message() << "'" << text << "' valueType " << valueType
                                                  << (function == FN_CHECK_BLOCK ? " block" : ""));
                bool written = std::regex_match(text, WRITTEN_FORM);
                ASSERT_EQ(judgement.otherwise.empty(), written) << judgement.otherwise;
                if (written) {
                    ++accepted;
                    continue;
                }
                ++refused;
                // The form it names is written, read by the driver as the
                // same item, and taken by kelomr as it stands.
                std::string form = kelomr::CanonicalTagText(judgement.address);
                EXPECT_NE(judgement.otherwise.find("; write " + form), std::string::npos) << judgement.otherwise;
                ASSERT_TRUE(std::regex_match(form, WRITTEN_FORM)) << form;
                Judgement again = Judge(function, form, valueType);
                ASSERT_TRUE(again.driverAccepts) << form;
                EXPECT_EQ(std::memcmp(&again.address, &judgement.address, sizeof(TagAddress)), 0) << form;
                EXPECT_EQ(again.otherwise, "") << form;
            }
        }
    }
    EXPECT_GT(accepted, 0u);
    EXPECT_GT(refused, 0u);
}

} // namespace
