/*
 * Checks at start-up that the instrument and its camera appear among the USB devices, and asks the
 * user to switch the instrument on when it is missing. One process-wide settings object holds the
 * folders, the report file, the USB device folder and the sleep hook, and every function here
 * reads it. CheckUsbDevicePresent writes a text report of the devices under the sysfs-style device
 * folder, reads it back and scans it line by line with UsbReportLineMatches. CheckInstrumentPower
 * drives that check with message boxes, retries and pauses.
 */
#include "devices/PowerCheck.h"

#include "Ostravo/Profile.h"
#include "app/PlexorinApp.h"
#include "platform/Files.h"
#include "platform/Sync.h"
#include "platform/SystemInfo.h"
#include "platform/Ui.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

// The report lies in the instrument folder, inside the company folder in the user's documents
// folder; pauses go through a replaceable hook that Sleep calls.
PowerCheckEnvironment Defaults()
{
    PowerCheckEnvironment environment;
    environment.companyFolder = platform::DocumentsFolder() + "/Quorvane";
    environment.instrumentFolder = environment.companyFolder + "/Nimbrel";
    environment.reportFile = environment.instrumentFolder + "/power_on_test.txt";
    environment.sleepMs = [](uint32_t ms) { platform::SleepMs(ms); };
    return environment;
}

// Pauses through the hook of the current settings; an emptied hook makes every pause return at
// once.
void Sleep(uint32_t ms)
{
    PowerCheckEnvironment &environment = PowerCheckSettings();
    if (environment.sleepMs)
        environment.sleepMs(ms);
}

// One line of a sysfs attribute file, without its line end; empty when missing.
std::string Attribute(const std::string &device, const char *name)
{
    std::string text;
    if (!platform::ReadWholeFile(device + "/" + name, text))
        return std::string();
    // Only trailing CR, LF and blanks are trimmed, so "5000\n" reads as "5000" and leading blanks
    // stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Drops every blank and lowercases every character, so "Description       : Generic SuperSpeed USB
// Hub" becomes "description:genericsuperspeedusbhub"; the cast to unsigned char keeps tolower
// defined for bytes above 127.
std::string Reduce(const std::string &line)
{
    std::string reduced;
    for (char c : line) {
        if (c == ' ')
            continue;
        reduced += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return reduced;
}

bool EnsureFolder(const std::string &folder)
{
    return platform::MakeFolder(folder);
}

} // namespace

PowerCheckEnvironment &PowerCheckSettings()
{
    // Built on first use and shared by every caller, which may change it; no lock guards it.
    static PowerCheckEnvironment environment = Defaults();
    return environment;
}

void ResetPowerCheckSettings()
{
    // Assigns in place, so references taken earlier from PowerCheckSettings see the reset values.
    PowerCheckSettings() = Defaults();
}

// The instrument only needs a field containing "description", while the camera needs a field equal
// to it; any other kind matches every line, including lines without a colon. Example: "Description
// : Generic SuperSpeed USB Hub" gives field "description" and value "genericsuperspeedusbhub", an
// instrument match.
bool UsbReportLineMatches(int kind, const std::string &line)
{
    const std::string reduced = Reduce(line);
    // Only the text before the first ':' (the field) and between it and the next (the value).
    const size_t colon = reduced.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string field = reduced.substr(0, colon);
    // The value ends at a second colon, so anything after it is not searched.
    const size_t next = reduced.find(':', colon + 1);
    const std::string value =
        reduced.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
    switch (kind) {
    case kUsbInstrument:
        return field.find("description") != std::string::npos &&
               value.find("genericsuperspeedusbhub") != std::string::npos;
    case kUsbCamera:
        return field == "description" &&
               (value.find("pixelink") != std::string::npos || value.find("basler") != std::string::npos);
    default:
        return true;
    }
}

// Writes one CRLF block per device entry; false, with the report left as it was, when the device
// folder does not exist.
bool WriteUsbDeviceReport(const std::string &usbDeviceFolder, const std::string &reportFile)
{
    if (!platform::FolderExists(usbDeviceFolder))
        return false;
    std::ostringstream report;
    for (const platform::DirEntry &entry : platform::ListFolder(usbDeviceFolder)) {
        // Interfaces ("1-2:1.0") and root hubs ("usb1") are not devices of their own here.
        if (entry.name.find(':') != std::string::npos || entry.name.rfind("usb", 0) == 0)
            continue;
        const std::string device = usbDeviceFolder + "/" + entry.name;
        const std::string vendor = Attribute(device, "idVendor");
        // Entries whose vendor reads "1d6b" are left out of the report.
        if (vendor == "1d6b")
            continue;
        const std::string product = Attribute(device, "idProduct");
        const std::string manufacturerName = Attribute(device, "manufacturer");
        const std::string productName = Attribute(device, "product");
        const std::string speedText = Attribute(device, "speed");
        // A device class of "09" is reported as a hub, and its description comes from its speed
        // alone, not from its names.
        const bool hub = Attribute(device, "bDeviceClass") == "09";
        // An empty or non-numeric speed gives 0, so such a hub is described as "Generic USB Hub".
        const long speed = std::strtol(speedText.c_str(), nullptr, 10);

        std::string description;
        if (hub)
            description = speed >= 5000 ? "Generic SuperSpeed USB Hub" : "Generic USB Hub";
        else
            description =
                manufacturerName + (manufacturerName.empty() || productName.empty() ? "" : " ") + productName;
        report << "==================================================\r\n"
               << "Device Name       : " << entry.name << "\r\n"
               << "Description       : " << description << "\r\n"
               << "Device Type       : " << (hub ? "Hub" : "Device") << "\r\n"
               << "Vendor ID         : " << vendor << "\r\n"
               << "Product ID        : " << product << "\r\n"
               << "Manufacturer      : " << manufacturerName << "\r\n"
               << "Product           : " << productName << "\r\n"
               << "Speed             : " << speedText << "\r\n\r\n";
    }
    // The whole report is replaced even when no device was listed; an empty report then matches
    // nothing.
    return platform::AtomicReplace(reportFile, report.str());
}

bool CheckUsbDevicePresent(int kind, bool runListing)
{
    // Works on a copy of the settings. A folder that cannot be made, or a listing that cannot be
    // written, ends the check as "present", while an unreadable report gives false.
    const PowerCheckEnvironment environment = PowerCheckSettings();
    if (!EnsureFolder(environment.companyFolder) || !EnsureFolder(environment.instrumentFolder))
        return true;
    if (runListing) {
        if (!WriteUsbDeviceReport(environment.usbDeviceFolder, environment.reportFile))
            return true;
        // Waits one second after the listing is written, before the report is read back.
        Sleep(1000);
    }
    std::string text;
    if (!platform::ReadWholeFile(environment.reportFile, text))
        return false;
    // A kind other than the two known ones counts as present once the report could be read.
    if (kind != kUsbInstrument && kind != kUsbCamera)
        return true;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The report's lines end in CRLF and getline keeps the CR, so it is removed before
        // matching.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (UsbReportLineMatches(kind, line))
            return true;
    }
    return false;
}

// Returns false only when the user answers No after the instrument stayed missing; every other
// path returns true. A wait of 15 s more for one camera type is added only when something was
// missing at first and the camera was found later.
bool CheckInstrumentPower()
{
    namespace ui = platform::ui;
    bool instrument = CheckUsbDevicePresent(kUsbInstrument, true);
    const bool instrumentAtFirst = instrument;
    // Prompts at most twice; after each OK it waits one second and lists the devices again.
    for (int prompt = 0; !instrument && prompt < 2; ++prompt) {
        ui::MessageBox(
            "The KD4 power seems to be off.  Please turn on the KD4 power and then click OK button below.",
            "Vantelis", ui::MbOk | ui::MbIconWarning);
        Sleep(1000);
        instrument = CheckUsbDevicePresent(kUsbInstrument, true);
    }
    if (!instrument) {
        return ui::MessageBox("The KD4 power was not detected.  Do you want to continue anyway?", "Vantelis",
                              ui::MbYesNo | ui::MbIconQuestion) == ui::IdYes;
    }

    // Reuses the report just written for the instrument instead of listing again.
    bool camera = CheckUsbDevicePresent(kUsbCamera, false);
    const bool cameraAtFirst = camera;
    for (int pass = 0; pass < 15; ++pass) {
        // Once the camera is found, the remaining passes do nothing; otherwise it relists every 2
        // s, up to 15 times (about 30 s).
        if (camera)
            continue;
        Sleep(2000);
        camera = CheckUsbDevicePresent(kUsbCamera, true);
    }
    Sleep(2000);
    // No extra wait when both were there at the first check, or when the camera never appeared.
    if ((instrumentAtFirst && cameraAtFirst) || !camera)
        return true;

    // Starts empty so a missing key compares unequal to the camera type.
    char cameraType[1024] = "";
    Ostravo::E_GetPrivateProfileString("ExperimentSettings", "CameraType", "", cameraType, sizeof cameraType,
                                       theApp.m_ini_path.c_str());
    if (std::string(cameraType) == "Pixelink")
        Sleep(15000);
    return true;
}
