#include "tools/ImageAnalysisToolRun.h"

#include "platform/Files.h"
#include "support/LabFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vantelis::test {
namespace {

// The run's parameter copies go into the folder the run made and holds, not into one a lab member
// put at its name after it was made: the member's folder and the owner's private file stay as they
// were, and the copies are whole regular files in the owner's folder under its new name.
TEST(ImageAnalysisToolRun, ParameterCopiesGoIntoTheRunFolderMadeWhateverIsPutAtItsName)
{
    const std::string reason = CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    TempDir dir;
    LabFolder lab;
    ASSERT_TRUE(lab.Make(dir));
    const std::string lib = dir.file("LIB");
    std::filesystem::create_directory(lib);
    WriteFileBytes(lib + "/Discs.counting_params", "[CountingAlgorithmDlg]\r\nradius=6\r\n");
    WriteFileBytes(lib + "/Curve.LP_curve_params", "[LPCurveParams]\r\nmag_gap=2\r\n");
    const std::string runFolder = lab.lab + "/20240305-1100-00";
    const std::string moved = runFolder + ".moved";
    bool acted = false;
    platform::SetFolderMadeHook([&](const std::string &folder, bool proven) {
        if (!proven)
            return;
        acted = lab.AsMember([&] {
            return std::rename(folder.c_str(), moved.c_str()) == 0 && ::mkdir(folder.c_str(), 0775) == 0 &&
                   ::symlink(lab.secret.c_str(), (folder + "/Discs.counting_params").c_str()) == 0;
        });
    });
    const platform::ClosingFd run(platform::MakeOwnFolder(runFolder));
    platform::SetFolderMadeHook(nullptr);
    ASSERT_GE(run.get(), 0);
    ASSERT_TRUE(acted);

    ImageAnalysisToolChoice choice;
    choice.circular_set = "Discs";
    choice.lp_curve_set = "Curve";
    choice.gd_conc = "25";
    std::vector<std::string> header;
    {
        LabUmask umask;
        WriteAnalysisParamsHeader(choice, lib, header, run.get(), runFolder);
    }
    EXPECT_THAT(header, ::testing::ElementsAre("#cir_params=Discs", "#epi_params=", "#LP_curve=Curve",
                                               "#Projection Analysis params file=",
                                               "#Background Calibration params file=", "#Gd_conc=25"));
    for (const char *name : {"Discs.counting_params", "Curve.LP_curve_params"})
        EXPECT_TRUE(RegularFileHolding(moved + "/" + name, ReadFileBytes(lib + "/" + name))) << name;
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(runFolder))
        left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, ::testing::ElementsAre("Discs.counting_params"));
    EXPECT_TRUE(std::filesystem::is_symlink(runFolder + "/Discs.counting_params"));
    EXPECT_TRUE(lab.SecretUnchanged());
}

} // namespace
} // namespace vantelis::test
