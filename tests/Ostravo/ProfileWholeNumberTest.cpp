// Numbers read whole: a value is a plain decimal number with blanks around it at most; the forms
// "%d" and "%lf" read a prefix of, or read otherwise, are no numbers.
#include "Ostravo/ProfileValues.h"
#include "ProfileTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace vantelis::test {
namespace {

using Ostravo::DecimalExponent;
using Ostravo::KeyNumber;

// Accepted: digits with at most one leading sign, with blanks or tabs around them, up to
// INT64_MAX. Refused: hex, an exponent, a point, a comma, trailing text, an inner blank, nothing
// or only blanks, a lone or doubled sign, INT64_MAX + 1, and leading bytes before the digits.
TEST(WholeNumberTest, FormsOfAWholeNumber)
{
    const struct
    {
        const char *text;
        bool number;
        int64_t value;
    } cases[] = {
        {"80", true, 80},
        {"-80", true, -80},
        {"+80", true, 80},
        {" \t80 \t", true, 80},
        {"9223372036854775807", true, INT64_MAX},
        {"0x50", false, 0},
        {"0X50", false, 0},
        {"8e1", false, 0},
        {"80.0", false, 0},
        {"8,0", false, 0},
        {"80abc", false, 0},
        {"80 px", false, 0},
        {"8 0", false, 0},
        {"", false, 0},
        {"  ", false, 0},
        {"-", false, 0},
        {"--8", false, 0},
        {"9223372036854775808", false, 0},
        {"\xEF\xBB\xBF"
         "80",
         false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int64_t value = 12345;
        EXPECT_EQ(Ostravo::ParseWholeInt(c.text, value), c.number);
        EXPECT_EQ(value, c.number ? c.value : 12345) << "a refused text leaves the value alone";
    }
}

// Each text is read three ways: plain, with DecimalExponent::Allowed, and with an exponent allowed
// but PlusSign::Refused. A value preset to -7.0 may change only on success.
TEST(WholeNumberTest, FormsOfADecimalNumber)
{
    const struct
    {
        const char *text;
        bool plain;    // read without an exponent
        bool exponent; // read where an exponent is allowed
        double value;
    } cases[] = {
        {"500", true, true, 500.0},
        {"512.5", true, true, 512.5},
        {" 0.00217391\t", true, true, 0.00217391},
        {"-0.0021", true, true, -0.0021},
        {"+60.1", true, true, 60.1},
        {".5", true, true, 0.5},
        {"5.", true, true, 5.0},
        {"2.5e-5", false, true, 2.5e-5},
        {"8e1", false, true, 80.0},
        {"1E+3", false, true, 1000.0},
        {"0x10", false, false, 0},
        {"0x1p-3", false, false, 0},
        {"0,00217391", false, false, 0},
        {"0.0021abc", false, false, 0},
        {"500 px", false, false, 0},
        {"inf", false, false, 0},
        {"nan", false, false, 0},
        {"-", false, false, 0},
        {".", false, false, 0},
        {"1.2.3", false, false, 0},
        {"8e", false, false, 0},
        {"1e999", false, false, 0},
        {"", false, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        double value = -7.0;
        EXPECT_EQ(Ostravo::ParseWholeDecimal(c.text, value), c.plain);
        EXPECT_DOUBLE_EQ(value, c.plain ? c.value : -7.0);
        value = -7.0;
        // "8e1" and "2.5e-5" read only here. "8e" has no exponent digits and "1e999" lies beyond
        // the range of double, so both fail even here.
        EXPECT_EQ(Ostravo::ParseWholeDecimal(c.text, value, DecimalExponent::Allowed), c.exponent);
        EXPECT_DOUBLE_EQ(value, c.exponent ? c.value : -7.0);
        // Where a '+' is refused, everything else reads alike.
        value = -7.0;
        // Whatever reads with an exponent still reads, unless it holds '+' outside "E+". So "1E+3"
        // stays accepted while "+60.1" is refused.
        const bool plus = std::string(c.text).find('+') != std::string::npos;
        EXPECT_EQ(Ostravo::ParseWholeDecimal(c.text, value, DecimalExponent::Allowed, Ostravo::PlusSign::Refused),
                  c.exponent && (!plus || std::string(c.text).find("E+") != std::string::npos));
    }
}

class ProfileWholeNumberTest : public ProfileFixture
{
};

TEST_F(ProfileWholeNumberTest, AKeyIsMissingANumberOrNoNumber)
{
    const std::string file = m_dir.file("s.ini");
    // One key per kind of value: a plain integer, hex, only blanks, nothing, a decimal with a
    // point and one with a comma.
    WriteFileBytes(file,
                   "[S]\r\nrow=400\r\nhex=0x50\r\nblank=  \r\nempty=\r\nscale=512.5\r\ncomma=512,5\r\n");
    // Missing covers an empty value, a value of only blanks and an absent key alike. "scale" is
    // NotANumber as a whole integer yet Number as a decimal.
    const struct
    {
        const char *key;
        KeyNumber asInt, asDecimal;
    } cases[] = {
        {"row", KeyNumber::Number, KeyNumber::Number},
        {"hex", KeyNumber::NotANumber, KeyNumber::NotANumber},
        {"blank", KeyNumber::Missing, KeyNumber::Missing},
        {"empty", KeyNumber::Missing, KeyNumber::Missing},
        {"absent", KeyNumber::Missing, KeyNumber::Missing},
        {"scale", KeyNumber::NotANumber, KeyNumber::Number},
        {"comma", KeyNumber::NotANumber, KeyNumber::NotANumber},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        int64_t whole = 0;
        double decimal = 0.0;
        std::string text;
        // The last argument receives the key's text. When that text isn't a number it must equal
        // what Read returns for the same key.
        EXPECT_EQ(Ostravo::ReadProfileWholeInt("S", c.key, file.c_str(), whole, &text), c.asInt);
        if (c.asInt == KeyNumber::NotANumber) {
            EXPECT_EQ(text, Read(file, "S", c.key)) << "the text as the file holds it, for the message";
        }
        EXPECT_EQ(Ostravo::ReadProfileWholeDecimal("S", c.key, file.c_str(), decimal), c.asDecimal);
    }
    int64_t row = 0;
    ASSERT_EQ(Ostravo::ReadProfileWholeInt("S", "row", file.c_str(), row), KeyNumber::Number);
    EXPECT_EQ(row, 400);
    // A file that does not exist reads as Missing, the same answer as an absent key.
    EXPECT_EQ(Ostravo::ReadProfileWholeInt("S", "row", m_dir.file("none.ini").c_str(), row),
              KeyNumber::Missing);
}

} // namespace
} // namespace vantelis::test
