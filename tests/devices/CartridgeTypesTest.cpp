// Cartridge definition files: loading and its messages, bar-code matching, the offsets imposed on a
// settings file, the product table, and the shipped definitions.
#include "DevicesFixture.h"

#include "devices/CartridgeTypes.h"
#include "support/SourcePaths.h"

#include <gmock/gmock.h>

namespace vantelis::test {
namespace {

using CartridgeTypesTest = DevicesFixture;

// Matching needs a barcode exactly as long as one format, a digit wherever that format has '#',
// and the same character wherever it has anything else; the barcode must also start with one of
// the IDs, as 123 does here. The table checks each of these rules on its own.
TEST(CartridgeMatching, BarcodesAgainstFormatsAndIds)
{
    CartridgeType type;
    // Both formats are the same length, so only the literal G and N tell them apart.
    type.barcode_formats = {"###-###-####", "###-GN#-####"};
    type.barcode_ids = {"123", "4567"};
    const struct
    {
        const char *barcode;
        bool matches;
    } cases[] = {
        {"123-456-7890", true},
        {"456-789-0123", false},  // right shape, neither ID
        {"4567-89-0123", false},  // right length, digit where the format has '-'
        {"123-456-789", false},   // shorter than every format
        {"123-456-78901", false}, // longer than every format
        {"123-GN4-5678", true},   // G and N stand for themselves
        {"123-gn4-5678", false},  // and only in upper case
        {"123-G84-5678", false},
        {" 123-456-7890", false}, // the bar code is taken as it is
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.barcode);
        EXPECT_EQ(type.MatchesBarcode(c.barcode), c.matches);
    }
    // A null barcode gives false, the same as the empty one in the table.
    EXPECT_FALSE(type.MatchesBarcode(nullptr));
}

// Each case writes one file and loads it on its own. The expected error is the path line followed
// by the problems in the order the loader reports them, so the first case also pins that order:
// each format's length check first, then the blank type.
TEST_F(CartridgeTypesTest, EachFileReportsAllItsProblemsUnderItsPath)
{
    const struct
    {
        const char *name;
        std::string text;
        // Whether Load returns true; every case that has a problem expects false.
        bool loads;
        // Problems in reporting order; an empty list means the error text must come back empty.
        std::vector<std::string> problems;
    } cases[] = {
        {"short-long-blank",
         CartridgeIni("", "f01=###-###-#\r\nf02=###-###-######\r\n", "123"),
         false,
         {"Invalid bar code format: ###-###-# : must have at least 10 of characters.",
          "Invalid bar code format: ###-###-###### : must have 13 of fewer characters.",
          "[General] Type=\"\" is missing or blank."}},
        {"bad-char",
         CartridgeIni("T", "f01=###-###-###X\r\n", "123"),
         false,
         {"Invalid bar code format: ###-###-###X : Invalid character in barcode. Valid characters are '#' "
          "'-' 'G' "
          "'N'"}},
        {"no-ids",
         CartridgeIni("T", "f01=###-###-####\r\n", ""),
         false,
         {"[BarcodeIDs] id=\"\" must be present and have at least one value"}},
        {"id-letters",
         CartridgeIni("T", "f01=###-###-####\r\n", "12A"),
         false,
         {"The first three characters of a bar code ID must be numbers between 0 and 9: \"12A\""}},
        {"id-short",
         CartridgeIni("T", "f01=###-###-####\r\n", "12"),
         false,
         {"Bar code id must have at least three characters: \"12\""}},
        // Only the first bad ID is reported.
        {"id-long",
         CartridgeIni("T", "f01=###-###-####\r\n", "12345678,1"),
         false,
         {"Bar code id must be no more than 7 characters: \"12345678\""}},
        {"blank-type",
         CartridgeIni(" \t", "f01=###-###-####\r\n", "123"),
         false,
         {"[General] Type=\"\" is missing or blank."}},
        // No format at all is no problem; the file loads (and matches nothing).
        {"no-format", CartridgeIni("T", "", "123"), true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each file is named after its case, so the path in the expected header differs from case
        // to case.
        const std::string path = Data() + "/Cartridge/" + c.name + ".ini";
        WriteFileBytes(path, c.text);
        // A new type and error object for each case, so nothing carries over from the previous
        // file.
        CartridgeType type;
        EString error;
        EXPECT_EQ(type.Load(path.c_str(), error), c.loads);
        std::string expected;
        // The path header comes only before the first problem, and later problems are joined by a
        // newline; two problems give header, newline, first, newline, second, with nothing after
        // the last.
        for (const std::string &problem : c.problems)
            expected += (expected.empty() ? "CartridgeFile: " + path + "\n" : "\n") + problem;
        EXPECT_EQ(std::string(error.c_str()), expected);
    }
}

TEST_F(CartridgeTypesTest, IdsAreSplitAtCommasWithLeadingBlanksSkipped)
{
    // The ID value 123, 456,"789" must come back as 123, 456 and 789: the blank after a comma is
    // skipped and the quotes around the last item are dropped.
    WriteCartridge("T.ini", CartridgeIni("T", "f01=###-###-####\r\nf03=##########\r\n", "123, 456,\"789\""));
    CartridgeType type;
    EString error;
    ASSERT_TRUE(type.Load((Data() + "/Cartridge/T.ini").c_str(), error)) << error.c_str();
    ASSERT_EQ(type.barcode_ids.size(), 3u);
    EXPECT_STREQ(type.barcode_ids[0].c_str(), "123");
    EXPECT_STREQ(type.barcode_ids[1].c_str(), "456");
    EXPECT_STREQ(type.barcode_ids[2].c_str(), "789");
    // Format keys f01 and f03 both load although f02 is absent, so the keys need not run without
    // gaps.
    ASSERT_EQ(type.barcode_formats.size(), 2u);
    EXPECT_STREQ(type.barcode_formats[1].c_str(), "##########");
}

TEST_F(CartridgeTypesTest, FolderLoadKeepsTheGoodFilesAndTheFirstListedWins)
{
    WriteCartridge("A.ini", CartridgeIni("Alpha", "f01=###-###-####\r\n", "123"));
    WriteCartridge("B.ini", CartridgeIni("Beta", "f01=###-###-####\r\n", "123,456"));
    WriteCartridge("C.ini", CartridgeIni("", "f01=###-###-####\r\n", "789"));
    WriteCartridge("notes.txt", "not a definition");
    // A directory with a .ini name must be passed over rather than read as a definition.
    std::filesystem::create_directories(Data() + "/Cartridge/sub.ini");

    EString error;
    // The blank type in C.ini fails the call and is the only error reported, yet loading goes on:
    // A and B load, while notes.txt and the sub.ini folder add nothing, which leaves two types.
    EXPECT_FALSE(LoadCartridgeTypes(error));
    EXPECT_EQ(std::string(error.c_str()), "CartridgeFile: " + Data() +
                                              "/Cartridge/C.ini\n[General] Type=\"\" is "
                                              "missing or blank.");
    ASSERT_EQ(CartridgeTypeList().size(), 2u);

    // Both outputs start as a marker, so a failed lookup can be seen to leave them untouched.
    EString name("unchanged"), path("unchanged");
    // A and B both list ID 123 and Alpha, from A.ini, is returned; name and path both come from
    // the type that matched.
    EXPECT_TRUE(FindCartridgeTypeForBarcode("123-000-0000", name, path));
    EXPECT_STREQ(name.c_str(), "Alpha");
    EXPECT_EQ(std::string(path.c_str()), Data() + "/Cartridge/A.ini");
    EXPECT_TRUE(FindCartridgeTypeForBarcode("456-000-0000", name, path));
    EXPECT_STREQ(name.c_str(), "Beta");
    name.Assign("unchanged");
    // 789 belonged only to the refused C.ini, so nothing matches and the outputs keep their
    // earlier values.
    EXPECT_FALSE(FindCartridgeTypeForBarcode("789-000-0000", name, path));
    EXPECT_STREQ(name.c_str(), "unchanged");

    // A second load starts from an empty list.
    std::filesystem::remove(Data() + "/Cartridge/A.ini");
    std::filesystem::remove(Data() + "/Cartridge/C.ini");
    // Only B.ini is left. A count of 1 rather than 3 shows that the two earlier entries were
    // dropped and not kept next to the new one.
    EXPECT_TRUE(LoadCartridgeTypes(error)) << error.c_str();
    EXPECT_EQ(CartridgeTypeList().size(), 1u);
}

TEST_F(CartridgeTypesTest, AMissingCartridgeFolderIsMadeAndAnUnmakeableOneReported)
{
    std::filesystem::remove_all(Data() + "/Cartridge");
    EString error;
    // The missing Cartridge folder is made, and with no definitions to read the call returns true.
    EXPECT_TRUE(LoadCartridgeTypes(error));
    EXPECT_TRUE(std::filesystem::is_directory(Data() + "/Cartridge"));

    theApp.m_data_directory = m_dir.file("no/such/data");
    // Only the last folder level is made, so a data directory that does not exist makes the call
    // fail. The message is returned and also goes to the error log.
    EXPECT_FALSE(LoadCartridgeTypes(error));
    EXPECT_EQ(std::string(error.c_str()),
              "Unable to create directory: " + m_dir.file("no/such/data") + "/Cartridge");
    EXPECT_THAT(ErrorLog(), ::testing::HasSubstr("Unable to create directory: "));
}

TEST_F(CartridgeTypesTest, ImposingConvertsMicronsWithTheFilesCalibration)
{
    // 200 pixels per mm: 10001 microns are 2000.2 rows (accepted), 10003 are 2000.6, i.e. 2001 (refused).
    const struct
    {
        const char *name;
        std::string offsets;
        const char *pixelsPerMm; // null: the key is missing
        bool ok;
        // Expected CartridgeUpperChannel, CartridgeLowerChannel and SampleAspirateVolume when ok;
        // otherwise the message that comes before " in file: ".
        std::string upper, lower, volume, error;
    } cases[] = {
        {"accepted", "UpperChannelOffset=10001\r\nLowerChannelOffset=-10001\r\n", "200", true, "2300",
         "-1300", "270", ""},
        {"upper refused", "UpperChannelOffset=10003\r\n", "200", false, "", "", "",
         "Invalid UpperChannelOffset"},
        {"lower refused", "LowerChannelOffset=-10003\r\n", "200", false, "", "", "",
         "Invalid LowerChannelOffset"},
        {"halves away from zero", "UpperChannelOffset=-25\r\nLowerChannelOffset=25\r\n", "100", true, "297",
         "703", "270", ""},
        {"no calibration", "UpperChannelOffset=500\r\nLowerChannelOffset=-500\r\n", nullptr, true, "300",
         "700", "270", ""},
    };
    // Worked numbers. In "accepted", 10001 microns are 2000.2 rows, rounded to 2000, giving upper
    // 300+2000=2300 and lower 700-2000=-1300. At 100 pixels per mm, -25 microns are -2.5 rows,
    // rounded to -3 (297), and 25 microns become +3 (703). With no calibration key the offsets add
    // nothing, so 300 and 700 stay.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The definition is rewritten and reloaded for each case, so each case sees only its own
        // offsets section.
        WriteCartridge("Std.ini", CartridgeIni("Std", "f01=###-###-####\r\n", "123",
                                               "[OffsetsInMicron]\r\n" + c.offsets));
        LoadCartridges();
        const std::string target = m_dir.file("target.ini");
        // The base rows that the rounded offsets are added to.
        std::string text = "[CalibrationSettings]\r\nUpperChannel=300\r\nLowerChannel=700\r\n";
        if (c.pixelsPerMm)
            text += std::string("image_pixels_per_mm=") + c.pixelsPerMm + "\r\n";
        WriteFileBytes(target, text);
        EString error;
        // The barcode matches Std through ID 123 and its single format.
        EXPECT_EQ(ImposeCartridgeTypeOffsets(target.c_str(), "123-456-7890", error), c.ok);
        if (c.ok) {
            EXPECT_EQ(Setting("ExperimentSettings", "CartridgeType", target), "Std");
            EXPECT_EQ(Setting("ExperimentSettings", "Barcode", target), "123-456-7890");
            EXPECT_EQ(Setting("Cartridge", "CartridgeUpperChannel", target), c.upper);
            EXPECT_EQ(Setting("Cartridge", "CartridgeLowerChannel", target), c.lower);
            // The definition sets no volume, and 270 is expected in every accepted case.
            EXPECT_EQ(Setting("Cartridge", "SampleAspirateVolume", target), c.volume);
        } else {
            // The refusal names the offset key and the definition file, not the target file.
            EXPECT_EQ(std::string(error.c_str()), c.error + " in file: " + Data() + "/Cartridge/Std.ini");
            // A refused definition leaves the file as it was.
            EXPECT_EQ(ReadFileBytes(target), text);
        }
    }
}

TEST_F(CartridgeTypesTest, ImposingRefusesMissingOrUnmatchedBarcodesAndFindsTheDefinitionByItsPath)
{
    // Type and file name differ: the file the type was loaded from is the one read.
    WriteCartridge("file-name.ini", CartridgeIni("OtherName", "f01=###-###-####\r\n", "123",
                                                 "[SampleLoadInMicroLitre]\r\nSampleAspirateVolume=310\r\n"));
    LoadCartridges();
    EString error;
    // An empty barcode and a null one are both refused before any lookup, and the message names
    // the calling function.
    EXPECT_FALSE(ImposeCartridgeTypeOffsets(Ini().c_str(), "", error));
    EXPECT_STREQ(error.c_str(), "ImposeCartridgeTypeOffsets() Barcode is empty or missing.");
    EXPECT_FALSE(ImposeCartridgeTypeOffsets(Ini().c_str(), nullptr, error));
    // A barcode of the right shape but with an unknown ID is refused as well.
    EXPECT_FALSE(ImposeCartridgeTypeOffsets(Ini().c_str(), "999-000-0000", error));
    EXPECT_STREQ(error.c_str(),
                 "ImposeCartridgeTypeOffsets() No cartridge type matches barcode: \"999-000-0000\"");
    // None of the refused calls wrote the Barcode key into the main file.
    EXPECT_EQ(Setting("ExperimentSettings", "Barcode"), "<missing>");

    EXPECT_TRUE(ImposeCartridgeTypeOffsets(Ini().c_str(), "123-000-0000", error)) << error.c_str();
    EXPECT_EQ(Setting("ExperimentSettings", "CartridgeType"), "OtherName");
    // 310 comes from the SampleLoadInMicroLitre section of file-name.ini, the file that OtherName
    // was loaded from.
    EXPECT_EQ(Setting("Cartridge", "SampleAspirateVolume"), "310");

    // 77 is a marker: with no OffsetsInMicron section the result must be overwritten with 0, not
    // left as it was.
    int upper = 77;
    EXPECT_TRUE(GetCartridgeTypeOffsetIntValues(Ini().c_str(), "123-000-0000", upper, error));
    EXPECT_EQ(upper, 0);

    // The definition was deleted after the load.
    std::filesystem::remove(Data() + "/Cartridge/file-name.ini");
    // The lookup still succeeds from the loaded list, but reading the definition fails, and the
    // message names the missing file.
    EXPECT_FALSE(ImposeCartridgeTypeOffsets(Ini().c_str(), "123-000-0000", error));
    EXPECT_EQ(std::string(error.c_str()),
              "Cartridge definition file does not exist: " + Data() + "/Cartridge/file-name.ini");
    // This empty-barcode check names GetCartridgeTypeOffsetIntValues itself.
    EXPECT_FALSE(GetCartridgeTypeOffsetIntValues(Ini().c_str(), "", upper, error));
    EXPECT_STREQ(error.c_str(), "GetCartridgeTypeOffsetIntValues() Barcode is empty or missing.");
}

TEST_F(CartridgeTypesTest, UpperOffsetAloneHasNoRangeCheck)
{
    // 20000 microns are 20 mm, and 20 mm at 200 pixels per mm are 4000 rows. That is far past the
    // 2001 rows that imposing refused, yet this call accepts it.
    WriteCartridge("Std.ini", CartridgeIni("Std", "f01=###-###-####\r\n", "123",
                                           "[OffsetsInMicron]\r\nUpperChannelOffset=20000\r\n"));
    LoadCartridges();
    int upper = 0;
    EString error;
    EXPECT_TRUE(GetCartridgeTypeOffsetIntValues(Ini().c_str(), "123-000-0000", upper, error))
        << error.c_str();
    EXPECT_EQ(upper, 4000); // 20000 microns at 200 pixels per mm

    // Only a product that is no number, or no int, is refused.
    const struct
    {
        const char *pixelsPerMm;
        bool ok;
        int upper;
    } cases[] = {{"1e308", false, 0}, {"-1e308", false, 0},         {"nan", false, 0},
                 {"1e10", false, 0},  {"107374.18", true, 2147484}, {"-0.5", true, -10}};
    // Each case multiplies 20 mm by the pixels per mm. 1e308 and -1e308 overflow to infinity, nan
    // stays nan, and 1e10 gives 2e11, beyond int. 107374.18 gives 2147483.6, which rounds to
    // 2147484, and -0.5 gives -10.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pixelsPerMm);
        // The settings file is replaced by the calibration section alone, so only the pixels per
        // mm differ between cases.
        WriteFileBytes(Ini(),
                       std::string("[CalibrationSettings]\r\nimage_pixels_per_mm=") + c.pixelsPerMm + "\r\n");
        // The 77 marker and the cleared error show that a refusal leaves the output alone and
        // fills in the error.
        upper = 77;
        error.Assign("");
        EXPECT_EQ(GetCartridgeTypeOffsetIntValues(Ini().c_str(), "123-000-0000", upper, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(upper, c.upper);
        } else {
            EXPECT_EQ(upper, 77);
            // rfind with start 0 only checks that the error begins with this text, leaving open
            // how the number is printed.
            EXPECT_EQ(std::string(error.c_str())
                          .rfind("GetCartridgeTypeOffsetIntValues() UpperChannelOffset=20000 "
                                 "micron at image_pixels_per_mm=",
                                 0),
                      0u)
                << error.c_str();
        }
    }
}

TEST(CartridgeProducts, ChoicesFromBarcodesAndPartNumbersFromChoices)
{
    const struct
    {
        const char *barcode;
        int choice;
    } choices[] = {{"103-555-1234", 2}, {"104-000-0000", 3}, {"101x", 0},
                   {"103", 0},          {"999-000-0000", 0}, {"", 0}};
    // 103-555-1234 gives 2 and 104-000-0000 gives 3. A bare "103" gives 0, so only a full barcode
    // counts, and 0 is also the answer for anything unmatched.
    for (const auto &c : choices) {
        SCOPED_TRACE(c.barcode);
        EXPECT_EQ(CartridgeChoiceForBarcode(c.barcode), c.choice);
    }
    EXPECT_EQ(CartridgeChoiceForBarcode(nullptr), 0);
    // Choices -1 and 4 are outside the table and give row 0's part number, as 0 itself does; 1 to
    // 3 give their own rows.
    const int asked[] = {-1, 0, 1, 2, 3, 4};
    const int row[] = {0, 0, 1, 2, 3, 0};
    for (size_t i = 0; i < std::size(asked); ++i)
        EXPECT_STREQ(CartridgePartNumber(asked[i]),
                     CartridgeProducts()[static_cast<size_t>(row[i])].part_number);
    // The caption for choice 1 begins with 102 and an opening parenthesis.
    EXPECT_EQ(CartridgeChoiceCaption(1).substr(0, 5), "102 (");
}

// The shipped definitions load, accept every part number of the product table and key split-line
// templates of the experiment reader.
TEST_F(CartridgeTypesTest, ShippedDefinitionsLoadAndAcceptTheProductTable)
{
    // The folder is replaced with a copy of the shipped one, so only shipped definitions are
    // loaded.
    std::filesystem::remove_all(Data() + "/Cartridge");
    std::filesystem::copy(vantelis::test::SourceDir() + "/res/data/Cartridge", Data() + "/Cartridge");
    LoadCartridges();
    ASSERT_GE(CartridgeTypeList().size(), 2u);
    // Each shipped file is named after the type it declares.
    for (const auto &type : CartridgeTypeList()) {
        const std::string file = std::filesystem::path(type->file_path.c_str()).stem().string();
        EXPECT_EQ(file, type->type_name.c_str());
    }
    const std::string templates = ReadFileBytes(
        vantelis::test::SourceDir() + "/res/data/Templates/splitline-templates/SplitLineTemplates.txt");
    for (const CartridgeProduct &product : CartridgeProducts()) {
        SCOPED_TRACE(product.part_number);
        EString name, path, error;
        // Each product's part number must find a shipped definition by barcode and impose on the
        // main settings file without error.
        EXPECT_TRUE(FindCartridgeTypeForBarcode(product.part_number, name, path));
        EXPECT_TRUE(ImposeCartridgeTypeOffsets(Ini().c_str(), product.part_number, error)) << error.c_str();
        // std::string(ptr, 3) takes the first three characters of the part number, which must
        // appear somewhere in the split-line templates text.
        EXPECT_THAT(templates, ::testing::HasSubstr(std::string(product.part_number, 3)));
    }
}

} // namespace
} // namespace vantelis::test
