/*
 * Creates a new experiment folder and records it in the application's settings file.
 * SetupNewExperiment reads the data directory and the daily-subfolder switch from
 * [ExperimentSettings], then makes the data folder, an optional date folder and the experiment
 * folder, adding a numeric suffix when the name is already taken. It then writes the experiment
 * keys into the settings, copies the settings file into the experiment folder through that
 * folder's descriptor, applies cartridge offsets to both copies, backs up the settings file and
 * makes the Images folder. MarkExperimentResumed appends "_Resumed" to the image name prefix kept
 * in the settings.
 */
#include "devices/ExperimentCreation.h"

#include "Ostravo/Profile.h"
#include "Ostravo/ProfileValues.h"
#include "Ostravo/TextFormat.h"
#include "app/PlexorinApp.h"
#include "devices/CartridgeTypes.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <fcntl.h>
#include <string>

namespace {

// Caps the names tried for one experiment folder at the base name followed by base_2 through
// base_100.
constexpr int kMaximumNameAttempts = 100;

// folder (trimmed) + '/' when it does not end with a separator + part; an empty folder gives part.
std::string Join(const std::string &folder, const std::string &part)
{
    EString joined;
    joined.JoinPath(folder.c_str(), part.c_str());
    return joined.c_str();
}

// Paths of up to 256 characters are scanned, and a note is added at the first character that a
// file name may not hold. Separators are skipped, and so is a colon at index 1, so the drive colon
// in "C:/x" is not reported.
std::string FolderFailure(const std::string &path)
{
    std::string text = "Unable to create directory: " + path;
    if (path.size() <= 256) {
        for (size_t i = 0; i < path.size(); ++i) {
            const char c = path[i];
            if (c == '/' || c == '\\' || (c == ':' && i == 1))
                continue;
            if (!IsValidFileNameChar(c)) {
                text += " : directory name contains invalid character(s)";
                break;
            }
        }
    }
    return text;
}

// Any failure of platform::MakeFolder leaves the failure text in error, and the caller stops at
// that level.
bool MakeLevel(const std::string &path, EString &error)
{
    if (platform::MakeFolder(path))
        return true;
    error.Assign(FolderFailure(path).c_str());
    return false;
}

} // namespace

// name is taken by value. An empty name makes the parent folder the experiment folder itself, with
// no timestamp. On success true is returned and error is emptied.
bool SetupNewExperiment(EString name, EString &error)
{
    const char *ini = theApp.m_ini_path.c_str();
    std::string dataDirectory =
        Ostravo::ReadProfileString("ExperimentSettings", "DataDirectory", "", 1023, ini);
    if (dataDirectory.empty())
        dataDirectory = theApp.m_data_directory;
    dataDirectory = platform::NormalizePath(dataDirectory);
    const std::string daily =
        Ostravo::ReadProfileString("ExperimentSettings", "CreateDailySubDirectory", "", 9, ini);
    // A date level is made unless the setting equals FALSE under CompareText, so an empty or
    // missing value also gives a date level.
    const bool dateLevel = !CompareText(daily.c_str(), "FALSE", 0, 0);

    const platform::LocalTime now = platform::Now();
    // The prefix is the year, then two-digit month, day, '-', hour, minute, '-' and second,
    // followed by '_'. A name "Run1" becomes "<yyyymmdd>-<hhmm>-<ss>_Run1".
    const std::string timePrefix = FormatText("%d%02d%02d-%02d%02d-%02d_", now.year, now.month, now.day,
                                              now.hour, now.minute, now.second);
    std::string fullName = name.IsNonEmpty() ? timePrefix + name.c_str() : std::string();

    if (!MakeLevel(dataDirectory, error))
        return false;
    std::string parent = dataDirectory;
    if (dateLevel) {
        // The daily folder is named with the date digits only, with no separators.
        parent = Join(dataDirectory, FormatText("%d%02d%02d", now.year, now.month, now.day));
        if (!MakeLevel(parent, error))
            return false;
    }

    // The experiment folder must be one that this call made: a creation within the same second
    // under the same name would otherwise record the earlier experiment's folder as its own.
    // A new experiment folder is written into through its descriptor only, so that nothing put at its
    // name after it was proven receives the experiment's files.
    std::string folder = fullName.empty() ? parent : Join(parent, fullName);
    // This descriptor is used below to write the settings copy and to make the Images folder.
    platform::ClosingFd experiment;
    if (fullName.empty()) {
        if (!MakeLevel(folder, error))
            return false;
        // For an unnamed experiment the folder may already exist, so it is opened as a directory
        // after MakeLevel to get the same descriptor that the named path gets.
        experiment = platform::ClosingFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (experiment.get() < 0) {
            error.Assign(FolderFailure(folder).c_str());
            return false;
        }
    } else {
        // A name that no file name may hold is refused here, whatever this file system takes.
        for (char c : fullName) {
            if (!IsValidFileNameChar(c)) {
                error.Assign(("Unable to create directory: " + folder +
                              " : directory name contains invalid character(s)")
                                 .c_str());
                return false;
            }
        }
        const std::string baseName = fullName;
        // The loop tries the base name first, then base_2, base_3 and so on, and stops when a
        // folder is made. When a make fails and nothing stands at that name, the failure is not a
        // name clash, so the loop stops and that folder is named in the error.
        for (int attempt = 1; attempt <= kMaximumNameAttempts && experiment.get() < 0; ++attempt) {
            fullName = attempt == 1 ? baseName : FormatText("%s_%d", baseName.c_str(), attempt);
            folder = Join(parent, fullName);
            experiment = platform::ClosingFd(platform::MakeOwnFolder(folder));
            if (experiment.get() < 0 && !platform::FolderExists(folder))
                break;
        }
        if (experiment.get() < 0) {
            error.Assign(FolderFailure(folder).c_str());
            return false;
        }
    }

    const std::string copyPath = Join(folder, "ExperimentSettings.ini");
    // The image name prefix and the full name start out equal. MarkExperimentResumed later changes
    // only the prefix.
    const std::pair<const char *, std::string> keys[] = {
        {"ExperimentImageNamePrefix", fullName},
        {"ExperimentFullName", fullName},
        {"ExperimentDirectory", folder},
        {"ExperimentFile", copyPath},
    };
    for (const auto &[key, value] : keys) {
        // A failed write stops at that key, and any keys written before it stay in the settings.
        if (!Ostravo::E_WritePrivateProfileString("ExperimentSettings", key, value.c_str(), ini)) {
            error.Assign(FormatText("Unable to write [ExperimentSettings] %s to %s", key, ini).c_str());
            return false;
        }
    }

    std::string settings;
    // The settings file is read after the keys are written, so the copy already holds the new
    // experiment's keys.
    if (!platform::ReadWholeFile(theApp.m_ini_path, settings) ||
        !platform::WriteFileInFolder(experiment.get(), "ExperimentSettings.ini", copyPath, settings, true)) {
        error.Assign(FormatText("Problem copying %s -> %s", ini, copyPath.c_str()).c_str());
        return false;
    }
    // A copy: a script may set another bar code while the experiment is made.
    const std::string barcode = CurrentCartridgeBarcode();
    // Offsets are imposed on the copy first and then on the main settings file. A failure in
    // either ends the call with the error that ImposeCartridgeTypeOffsets left.
    if (!ImposeCartridgeTypeOffsets(copyPath.c_str(), barcode.c_str(), error))
        return false;
    if (!ImposeCartridgeTypeOffsets(ini, barcode.c_str(), error))
        return false;

    EString backup(theApp.m_data_directory.c_str());
    backup.AppendPathPart("Backup/Plexorin.ini.bak");
    // The result of the backup copy is ignored, so a failed backup does not stop the experiment.
    platform::CopyFile(theApp.m_ini_path, backup.c_str(), false);

    const std::string images = Join(folder, "Images");
    const platform::ClosingFd imagesFolder(platform::MakeOwnFolder("Images", 0777, experiment.get()));
    // For a named experiment, Images must be made through the descriptor, and any failure is
    // reported with FolderFailure. For an unnamed one, a failure falls back to MakeLevel on the
    // path, which sets its own error text, and the call goes on when that succeeds.
    if (imagesFolder.get() < 0 && (fullName.empty() ? !MakeLevel(images, error) : true)) {
        if (!fullName.empty())
            error.Assign(FolderFailure(images).c_str());
        return false;
    }
    error.Assign("");
    return true;
}

bool MarkExperimentResumed(EString &error)
{
    const char *ini = theApp.m_ini_path.c_str();
    std::string prefix =
        Ostravo::ReadProfileString("ExperimentSettings", "ExperimentImageNamePrefix", "", 1023, ini);
    // Each call appends again, so two calls give "_Resumed_Resumed", and an empty prefix becomes
    // "_Resumed".
    prefix += "_Resumed";
    if (!Ostravo::E_WritePrivateProfileString("ExperimentSettings", "ExperimentImageNamePrefix",
                                              prefix.c_str(), ini)) {
        error.Assign(
            FormatText("Unable to write [ExperimentSettings] ExperimentImageNamePrefix to %s", ini).c_str());
        return false;
    }
    error.Assign("");
    return true;
}
