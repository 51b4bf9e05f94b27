// Settings files as editors save them: with or without a UTF-8 byte-order mark, with CR LF or LF
// line ends. Every read finds the first section right behind the mark, and every write keeps it.
#include "Ostravo/KeyFallback.h"
#include "Ostravo/ProfileInFolder.h"
#include "ProfileTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantelis::test {
namespace {

const std::string kBom = "\xEF\xBB\xBF";

struct Form
{
    const char *name;
    bool bom;
    const char *lineEnd;
};
const Form kForms[] = {{"mark, CR LF", true, "\r\n"},
                       {"mark, LF", true, "\n"},
                       {"no mark, CR LF", false, "\r\n"},
                       {"no mark, LF", false, "\n"}};

// The lines joined with the form's line ends, behind the mark when it has one.
std::string Saved(const Form &form, const std::vector<std::string> &lines)
{
    std::string text = form.bom ? kBom : "";
    for (const std::string &line : lines)
        text += line + form.lineEnd;
    return text;
}

// What a rewrite leaves: the same mark (or none) and CR LF line ends.
std::string Rewritten(const Form &form, const std::vector<std::string> &lines)
{
    return Saved(Form{form.name, form.bom, "\r\n"}, lines);
}

// Long enough that the mark stands among the 32 bytes that tell an enciphered file from a plain one.
const std::vector<std::string> kLines = {"[Cartridge]", "CartridgeUpperChannel=400",
                                         "CartridgeLowerChannel=1500", "[CalibrationSettings]",
                                         "image_pixels_per_mm=500"};

class ProfileByteOrderMarkTest : public ProfileFixture
{
  protected:
    void SetUp() override
    {
        ProfileFixture::SetUp();
        // A loaded rand.bin, as the program runs: a file is plain unless it begins with its fingerprint.
        LoadRandomBin(m_dir, 7);
    }
};

TEST_F(ProfileByteOrderMarkTest, EveryReadFindsTheFirstSection)
{
    for (const Form &form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string file = m_dir.file("ExperimentSettings.ini");
        WriteFileBytes(file, Saved(form, kLines));
        bool ok = false;
        EXPECT_EQ(Read(file, "Cartridge", "CartridgeUpperChannel", "", 256, &ok), "400");
        EXPECT_TRUE(ok);
        EXPECT_EQ(Read(file, "CalibrationSettings", "image_pixels_per_mm"), "500");
        std::vector<EString> lines;
        ASSERT_TRUE(Ostravo::E_ReadSection("Cartridge", lines, file.c_str()));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_STREQ(lines[0].c_str(), "CartridgeUpperChannel=400");
        bool enciphered = true;
        EString message;
        EXPECT_TRUE(Ostravo::E_IsFileEncrypted(file.c_str(), enciphered, message)) << message.c_str();
        EXPECT_FALSE(enciphered);
        EXPECT_FALSE(Ostravo::EncipheredWithAnotherKey(ReadFileBytes(file)));
    }
    EXPECT_EQ(Log().find("not compatible with rand.bin"), std::string::npos) << Log();
}

// The key fallback reads the older places through the same routines.
TEST_F(ProfileByteOrderMarkTest, TheKeyFallbackReadsBehindTheMark)
{
    ProfileReadHook = &ProfileKeyFallback;
    for (const Form &form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string file = m_dir.file("old.ini");
        WriteFileBytes(file, Saved(form, {"[CountingAlgorithmDlg]", "UpperChannel=203", "[Cartridge]",
                                          "CartridgeLowerChannel=900"}));
        EXPECT_EQ(Read(file, "Cartridge", "CartridgeUpperChannel"), "203");
        EXPECT_EQ(Read(file, "Cartridge", "CartridgeLowerChannel"), "900");
    }
}

TEST_F(ProfileByteOrderMarkTest, EveryWriteKeepsTheMarkAndTheSections)
{
    for (const Form &form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string file = m_dir.file("ExperimentSettings.ini");

        WriteFileBytes(file, Saved(form, kLines));
        ASSERT_TRUE(
            Ostravo::E_WritePrivateProfileString("Cartridge", "CartridgeUpperChannel", "410", file.c_str()));
        ASSERT_TRUE(Ostravo::E_WritePrivateProfileString("Cartridge", "CartridgeChannelDetectedOffset", "-3",
                                                         file.c_str()));
        EXPECT_EQ(ReadFileBytes(file),
                  Rewritten(form, {"[Cartridge]", "CartridgeUpperChannel=410", "CartridgeLowerChannel=1500",
                                   "CartridgeChannelDetectedOffset=-3", "[CalibrationSettings]",
                                   "image_pixels_per_mm=500"}));

        WriteFileBytes(file, Saved(form, kLines));
        std::string why;
        ASSERT_TRUE(
            Ostravo::WriteProfileItemsInFolder(file, "Cartridge", {{"CartridgeUpperChannel", "420"}}, why))
            << why;
        EXPECT_EQ(ReadFileBytes(file),
                  Rewritten(form, {"[Cartridge]", "CartridgeUpperChannel=420", "CartridgeLowerChannel=1500",
                                   "[CalibrationSettings]", "image_pixels_per_mm=500"}));

        // The first section moves to the end; the mark stays in front.
        WriteFileBytes(file, Saved(form, kLines));
        ASSERT_TRUE(
            Ostravo::E_ReplaceSection("Cartridge", {EString("CartridgeUpperChannel=430")}, file.c_str()));
        EXPECT_EQ(ReadFileBytes(file), Rewritten(form, {"[CalibrationSettings]", "image_pixels_per_mm=500",
                                                        "[Cartridge]", "CartridgeUpperChannel=430"}));

        WriteFileBytes(file, Saved(form, {"[Cartridge]", "CartridgeUpperChannel=400", "[Other]", "a=1",
                                          "[Cartridge]", "CartridgeUpperChannel=999"}));
        ASSERT_TRUE(Ostravo::E_RemoveRedundantSections(file.c_str()));
        EXPECT_EQ(ReadFileBytes(file),
                  Rewritten(form, {"[Cartridge]", "CartridgeUpperChannel=400", "[Other]", "a=1"}));
    }
}

// A file with a mark can be enciphered and deciphered again; it comes back byte for byte.
TEST_F(ProfileByteOrderMarkTest, AMarkedFileIsEncipheredAndComesBack)
{
    const Form &form = kForms[0];
    const std::string file = m_dir.file("Secret.ini");
    const std::string saved = Saved(form, kLines);
    WriteFileBytes(file, saved);
    EString message;
    ASSERT_TRUE(Ostravo::E_EncryptFile(file.c_str(), message)) << message.c_str();
    bool enciphered = false;
    ASSERT_TRUE(Ostravo::E_IsFileEncrypted(file.c_str(), enciphered, message)) << message.c_str();
    EXPECT_TRUE(enciphered);
    EXPECT_EQ(Read(file, "Cartridge", "CartridgeLowerChannel"), "1500");
    ASSERT_TRUE(Ostravo::E_DecryptFile(file.c_str(), message)) << message.c_str();
    EXPECT_EQ(ReadFileBytes(file), saved);
}

} // namespace
} // namespace vantelis::test
