#pragma once
// Shared fixture of the experiment tests: a temporary folder that is the data folder and the
// error log's folder while a test runs, and builders of small capture logs.
#include "Ostravo/LogError.h"
#include "app/PlexorinApp.h"
#include "platform/ImageFile.h"
#include "support/SyntheticExperiment.h"
#include "support/TempDir.h"

#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

class ExperimentTest : public ::testing::Test
{
  protected:
    ExperimentTest()
    {
        m_oldData = theApp.m_data_directory;
        theApp.m_data_directory = m_dir.str() + "/data";
        SetLogDataDirectory(m_dir.str().c_str());
    }
    ~ExperimentTest() override
    {
        theApp.m_data_directory = m_oldData;
        SetLogDataDirectory("");
    }

    vantelis::test::TempDir m_dir;
    std::string m_oldData;
};

// The error log written while a test runs in the folder dir.
inline std::string ErrorLogText(const vantelis::test::TempDir &dir)
{
    std::string text;
    if (std::filesystem::exists(dir.file("LOG")))
        for (const auto &entry : std::filesystem::directory_iterator(dir.file("LOG")))
            text += vantelis::test::ReadFileBytes(entry.path().string());
    return text;
}

// How many frames of a written video the library decodes.
inline int DecodedVideoFrames(const std::string &path)
{
    cv::VideoCapture video(path, cv::CAP_FFMPEG);
    int count = 0;
    cv::Mat frame;
    while (video.isOpened() && video.read(frame))
        ++count;
    return count;
}

// The 14-column header of a log written while the pumps are known.
inline const char *PumpLogHeader()
{
    return "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\tIllumChan\tPump1ValvePos\tPump2ValvePos\t"
           "Pump1SpeedULpMin\tPump2SpeedULpMin\tPump1VolUL\tPump2VolUL\tSplit";
}

// One row of such a log, CR LF ended.
inline std::string PumpLogRow(const std::string &file, double exposure, double speed1, double speed2,
                              const std::string &time = "10:00:00.000",
                              const std::string &date = "2026/12/10")
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%s\t%s\t%s\t%ld\t0\t\t0\tI\tO\t%4.2lf\t%4.2lf\t1.00\t2.00\tNaN\r\n",
                  file.c_str(), date.c_str(), time.c_str(), static_cast<long>(exposure), speed1, speed2);
    return buffer;
}

// "x_Brightfield_0007.png" and the like.
inline std::string ImageName(const std::string &kind, int position)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "x_%s_%04d.png", kind.c_str(), position);
    return buffer;
}

// A generated experiment whose sample flows leftward at 24 uL/min through clear liquid, in
// brightfield only, square and unshifted. The fractionation takes the brightest value each pixel
// reaches over the run as the sample without cells: the sample fluid is as clear as the liquid
// ahead of and behind it.
inline vantelis::test::SyntheticExperimentParams ClearFlowParams()
{
    vantelis::test::SyntheticExperimentParams p;
    p.flow_leftward = true;
    p.pump1_speed = p.pump2_speed = 24.0;
    p.sample_transmission = 1.0;
    p.equal_exposures = true;
    p.fluorescence = false;
    p.rotation = 0.0;
    p.channel_offset = 0;
    return p;
}

// FNV-1a, 64 bits: small, fixed for ever, and enough to tell two result files apart.
inline uint64_t Fnv1a64(const std::string &bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Every file the decoder is handed while a recorder is installed, with how often.
class DecodeRecorder
{
  public:
    DecodeRecorder()
    {
        Take();
        platform::SetImageDecodeObserver(&Record);
    }
    ~DecodeRecorder() { platform::SetImageDecodeObserver(nullptr); }
    DecodeRecorder(const DecodeRecorder &) = delete;
    DecodeRecorder &operator=(const DecodeRecorder &) = delete;
    static std::map<std::string, int> Take()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return std::exchange(Files(), {});
    }

  private:
    static std::mutex &Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::map<std::string, int> &Files()
    {
        static std::map<std::string, int> files;
        return files;
    }
    static void Record(const std::string &path)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        ++Files()[path];
    }
};
