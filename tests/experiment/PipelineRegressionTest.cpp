// The result files of the headless analyses (-m: montage, -f: montage and cell fractionation
// report, -v: sample-flow video) on generated experiments, held byte for byte by their digests.
// A change behind the headless entry that is meant to keep the results (a new structure, a faster
// loop) must keep every byte of every file; this test says which file of which case and mode
// moved.
//
// The digests come from the files as the current code writes them; nothing else pins them. When
// a change is meant to alter a result, look at the new files first, then paste the lines the
// failures print into kExpected. The digests also follow the generator
// (tests/support/SyntheticExperiment) and the image and video libraries' encoders: a change to
// either moves them too. Nothing in the files depends on the time of the run: the PNG files hold no
// time chunk, and the video holds no date, only the names and versions of the encoding libraries
// (its header's "Lavf..." and its frames' "Lavc..."), so the whole video is digested.
#include "ExperimentTestSupport.h"
#include "Ostravo/Profile.h"
#include "experiment/HeadlessAnalysis.h"
#include "platform/ResultSet.h"
#include "support/SyntheticExperiment.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vantelis::test::ReadFileBytes;
using vantelis::test::SyntheticExperimentParams;
using vantelis::test::SyntheticExperimentTruth;
using vantelis::test::WriteFileBytes;


std::string Hex(uint64_t digest)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%016" PRIx64 "ull", digest);
    return buffer;
}

// One analysis of a case, as the command line asks for it.
struct ModeRun
{
    int type;           // kAnalysisMontage, kAnalysisFractionation or kAnalysisVideo
    const char *flag;   // the command-line switch, to name the run
    const char *folder; // the sub-folder it writes into
    bool fluorescence1, fluorescence2;
};

const ModeRun kMontage = {kAnalysisMontage, "-m", "Montage", false, false};
const ModeRun kFractionation = {kAnalysisFractionation, "-f", "Fractionation", false, false};
const ModeRun kVideo = {kAnalysisVideo, "-v", "Video", false, false};

ModeRun WithFluorescence(ModeRun run, bool fluorescence1, bool fluorescence2)
{
    run.fluorescence1 = fluorescence1;
    run.fluorescence2 = fluorescence2;
    return run;
}

struct RegressionCase
{
    const char *name;
    SyntheticExperimentParams params;
    // True: the generator's templates, cut from the run's own first and last frames, so both menisci
    // are found. False: the data folder's lead-meniscus templates are inverted, so they match no
    // frame and the lead meniscus is never found.
    bool lead_templates;
    // True: the settings file holds the channel position before the first run, so no run detects it
    // or writes the file and the modes share one experiment. False: every mode runs on the
    // settings file as generated (no position), detects the position and stores it; the stored
    // file is digested after each mode. The settings file is the only file of the experiment a
    // run writes besides its own folder (the test checks that), so putting it back as generated
    // gives each mode the first run of a fresh copy.
    bool stored_position;
    std::vector<ModeRun> modes;
};

// Every case's run has eleven pumped frames: its eleventh gives the contrast windows, and without
// it the fluorescence is left out. The sample flows leftward, as in the instrument; flowing
// rightward the fractionation blanks the frames and reports no cells at all. Noise is left out
// where the case does not need it: it is what makes the generator slow.

// Tilted and shifted, in all three channels, with the sample a little darker than the liquid.
SyntheticExperimentParams Ordinary()
{
    SyntheticExperimentParams p;
    p.pumped_frames = 11;
    p.noise = false;
    p.flow_leftward = true;
    return p;
}

// Clear sample at a higher speed, brightfield only, square and unshifted, with noise.
SyntheticExperimentParams LeadNotFound()
{
    SyntheticExperimentParams p = ClearFlowParams();
    p.pumped_frames = 11;
    return p;
}

// Another drawing of the tilted, shifted channel; ten positions before the run, which the video
// wants for its lead-in.
SyntheticExperimentParams Detected()
{
    SyntheticExperimentParams p;
    p.seed = 7;
    p.unpumped_frames = 10;
    p.pumped_frames = 11;
    p.noise = false;
    p.flow_leftward = true;
    return p;
}

// The video reads neither meniscus, so it runs in the one case where its cost buys something: the
// first run's detection.
const std::vector<RegressionCase> &Cases()
{
    static const std::vector<RegressionCase> cases = {
        {"BothMenisciFound",
         Ordinary(),
         true,
         true,
         {WithFluorescence(kMontage, true, true), WithFluorescence(kFractionation, true, true)}},
        {"LeadMeniscusNotFound", LeadNotFound(), false, true, {kMontage, kFractionation}},
        {"ChannelDetectedOnFirstRun",
         Detected(),
         true,
         false,
         {WithFluorescence(kMontage, true, false), kFractionation, WithFluorescence(kVideo, false, true)}},
    };
    return cases;
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RegressionCase &c, std::ostream *os)
{
    *os << c.name;
}

struct ExpectedDigest
{
    const char *case_name;
    const char *mode;
    const char *file; // relative to the experiment folder
    uint64_t digest;
};

// clang-format off
const ExpectedDigest kExpected[] = {
    {"BothMenisciFound", "-m", "Montage/regress.png", 0x4f82415ae99107c3ull},
    {"BothMenisciFound", "-m", "Montage/regress.small.png", 0x16f4f433b8522381ull},
    {"BothMenisciFound", "-f", "Fractionation/regress.png", 0x4f82415ae99107c3ull},
    {"BothMenisciFound", "-f", "Fractionation/regress.small.png", 0x16f4f433b8522381ull},
    {"BothMenisciFound", "-f", "Fractionation/regress.txt", 0x1ef0540a4217869full},
    {"LeadMeniscusNotFound", "-m", "Montage/regress.png", 0x92c3fef0e5de1289ull},
    {"LeadMeniscusNotFound", "-m", "Montage/regress.small.png", 0x258b93481deeade8ull},
    {"LeadMeniscusNotFound", "-f", "Fractionation/regress.png", 0x92c3fef0e5de1289ull},
    {"LeadMeniscusNotFound", "-f", "Fractionation/regress.small.png", 0x258b93481deeade8ull},
    {"LeadMeniscusNotFound", "-f", "Fractionation/regress.txt", 0xaf9d0b55d26b7c5dull},
    {"ChannelDetectedOnFirstRun", "-m", "ExperimentSettings.ini", 0xe021d6b6d281893bull},
    {"ChannelDetectedOnFirstRun", "-m", "Montage/regress.png", 0x1b186c7bae03329bull},
    {"ChannelDetectedOnFirstRun", "-m", "Montage/regress.small.png", 0xf31c48b697fcf0a0ull},
    {"ChannelDetectedOnFirstRun", "-f", "ExperimentSettings.ini", 0xe021d6b6d281893bull},
    {"ChannelDetectedOnFirstRun", "-f", "Fractionation/regress.png", 0xf35bbe96b0f4634aull},
    {"ChannelDetectedOnFirstRun", "-f", "Fractionation/regress.small.png", 0xa9d6d6fb5d1c144full},
    {"ChannelDetectedOnFirstRun", "-f", "Fractionation/regress.txt", 0x100f3458f9364bf0ull},
    {"ChannelDetectedOnFirstRun", "-v", "ExperimentSettings.ini", 0xe021d6b6d281893bull},
    {"ChannelDetectedOnFirstRun", "-v", "Video/regress.avi", 0x2e69e039b5ff052aull},
};
// clang-format on

// Every entry under root with its size (folders as -1), relative to root, leaving out the given
// paths and everything under them.
std::map<std::string, intmax_t> Listing(const fs::path &root, const std::vector<fs::path> &left_out)
{
    std::map<std::string, intmax_t> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path &path = it->path();
        bool skip = false;
        for (const fs::path &out : left_out)
            skip = skip || path == out;
        if (skip) {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        entries[fs::relative(path, root).string()] =
            it->is_regular_file() ? static_cast<intmax_t>(it->file_size()) : -1;
    }
    return entries;
}

class PipelineRegressionTest : public ExperimentTest, public ::testing::WithParamInterface<RegressionCase>
{
  protected:
    // The position as the generator drew it, in the keys and forms the analyses store.
    static void StorePosition(const SyntheticExperimentTruth &t)
    {
        const std::string values[4] = {std::to_string(t.channel_offset), Format(t.rotation),
                                       std::to_string(static_cast<int>(t.rotation_center_x)),
                                       std::to_string(static_cast<int>(t.rotation_center_y))};
        const char *keys[4] = {"CartridgeChannelDetectedOffset", "CartridgeChannelDetectedRotation",
                               "CartridgeChannelDetectedRotationCenterX",
                               "CartridgeChannelDetectedRotationCenterY"};
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(Ostravo::E_WritePrivateProfileString("Cartridge", keys[i], values[i].c_str(),
                                                             t.settings_path.c_str()));
    }
    static std::string Format(double value)
    {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.6g", value);
        return buffer;
    }
};

TEST_P(PipelineRegressionTest, EveryResultFileKeepsItsBytes)
{
    const RegressionCase &c = GetParam();
    const fs::path root = m_dir.path() / c.name;
    const SyntheticExperimentTruth t = vantelis::test::WriteSyntheticExperiment(root.string(), c.params);
    theApp.m_data_directory = t.data_folder;
    if (!c.lead_templates) {
        int inverted = 0;
        for (const auto &entry :
             fs::directory_iterator(fs::path(t.data_folder) / "Templates" / "lead-meniscus-templates")) {
            const cv::Mat image = cv::imread(entry.path().string(), cv::IMREAD_GRAYSCALE);
            ASSERT_FALSE(image.empty()) << entry.path();
            ASSERT_TRUE(cv::imwrite(entry.path().string(), cv::Scalar::all(255) - image));
            ++inverted;
        }
        ASSERT_GT(inverted, 0);
    }
    if (c.stored_position) {
        ASSERT_NO_FATAL_FAILURE(StorePosition(t));
    }
    const std::string settings = ReadFileBytes(t.settings_path);

    // (mode, file) -> digest of what the runs wrote.
    std::map<std::pair<std::string, std::string>, uint64_t> written;
    for (const ModeRun &mode : c.modes) {
        SCOPED_TRACE(std::string(c.name) + " " + mode.flag);
        if (!c.stored_position)
            WriteFileBytes(t.settings_path, settings); // no position: this run detects it
        const fs::path out = fs::path(t.folder) / mode.folder;
        ASSERT_FALSE(fs::exists(out)) << "an earlier mode wrote into " << out;
        std::vector<fs::path> outside_out = {out};
        if (!c.stored_position)
            outside_out.push_back(t.settings_path);
        const std::map<std::string, intmax_t> before = Listing(root, outside_out);

        std::string error;
        ASSERT_TRUE(RunHeadlessExperimentAnalysis(mode.type, t.folder, mode.fluorescence1, mode.fluorescence2,
                                                  "regress", error))
            << error;

        // Everything in the output folder, hidden entries included: a temporary left behind fails
        // as a file without a stored digest.
        for (const auto &entry : fs::recursive_directory_iterator(out)) {
            if (entry.path().filename() == platform::kResultFolderLockName)
                continue; // the folder's lock file writers take turns by, no result
            const std::string name = fs::relative(entry.path(), t.folder).string();
            written[{mode.flag, name}] =
                entry.is_regular_file() ? Fnv1a64(ReadFileBytes(entry.path().string())) : 0;
        }
        if (!c.stored_position)
            written[{mode.flag, "ExperimentSettings.ini"}] = Fnv1a64(ReadFileBytes(t.settings_path));
        // Nothing else appeared, went or changed size: not in the experiment, not in the data folder.
        EXPECT_EQ(Listing(root, outside_out), before) << mode.flag << " touched files outside " << out;
    }
    if (c.stored_position) {
        EXPECT_TRUE(ReadFileBytes(t.settings_path) == settings)
            << "a run rewrote the settings file although it holds the channel position";
    }

    std::map<std::pair<std::string, std::string>, uint64_t> expected;
    for (const ExpectedDigest &e : kExpected)
        if (std::string(e.case_name) == c.name)
            expected[{e.mode, e.file}] = e.digest;
    for (const auto &[key, digest] : written) {
        const auto &[mode, file] = key;
        const std::string line =
            "    {\"" + std::string(c.name) + "\", \"" + mode + "\", \"" + file + "\", " + Hex(digest) + "},";
        const auto it = expected.find(key);
        if (it == expected.end())
            ADD_FAILURE() << "case " << c.name << ", mode " << mode << ": " << file
                          << " has no stored digest (a new file or a temporary left behind); its digest:\n"
                          << line;
        else if (it->second != digest)
            ADD_FAILURE() << "case " << c.name << ", mode " << mode << ": " << file << " changed: digest "
                          << Hex(digest) << ", stored " << Hex(it->second) << "; new line:\n"
                          << line;
    }
    for (const auto &[key, digest] : expected)
        if (written.count(key) == 0)
            ADD_FAILURE() << "case " << c.name << ", mode " << key.first << ": " << key.second
                          << " was not written (stored digest " << Hex(digest) << ")";
}

// A stored line whose case is misspelt would never be compared.
TEST(PipelineRegressionTableTest, EveryStoredDigestBelongsToACase)
{
    for (const ExpectedDigest &e : kExpected) {
        bool known = false;
        for (const RegressionCase &c : Cases())
            known = known || std::string(e.case_name) == c.name;
        EXPECT_TRUE(known) << e.case_name << " " << e.mode << " " << e.file;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelineRegressionTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RegressionCase> &info) {
                             return info.param.name;
                         });

} // namespace
