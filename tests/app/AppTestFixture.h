/*
 * Provides the shared ground for the start-up tests: path helpers for a data folder under a
 * temporary documents folder, a settings text that passes the full check, and recording fakes for
 * the framework and the subsystems. The fakes append their strings to the one CallLog the fixture
 * owns, so a test reads the order of steps across subsystems from a single list. The fixture
 * installs the fakes into process-wide slots when it is built. When it is destroyed, it first
 * drops the application object, then empties those slots and the hooks that start-up sets. Start
 * makes a new application object, runs InitInstance and ExitInstance back to back and keeps the
 * object alive.
 */
#pragma once
// Shared fixture of the application start-up tests: a documents folder of its own (through
// VANTELIS_DOCUMENTS, which also keys the one-instance lock), a runtime folder of its own
// (XDG_RUNTIME_DIR), the recording message box, a recording framework seam and recording
// stand-ins for the subsystems the start-up calls.
#include "app/GuiSeam.h"
#include "app/PlexorinApp.h"
#include "support/ServiceFakes.h"

#include "support/FakeUi.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "Ostravo/LogError.h"
#include "Ostravo/Profile.h"
#include "Ostravo/ProfileEncryption.h"
#include "platform/Files.h"
#include "support/SourcePaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace vantelis::test {

// The settings template that ships with the program.
inline std::string ShippedTemplatePath()
{
    // Taken from the source tree through SourceDir(), not from an installed copy.
    return SourceDir() + "/res/data/Default/Vantelis.ini";
}

// A settings text that passes the full check, with extra lines added at the end.
inline std::string ValidSettingsText(const std::string &extra = std::string())
{
    // One key in each of the three sections the full check needs; the tests show that dropping
    // [AutoScale] or setting image_pixels_per_mm=-1 fails the check. Extra text goes after
    // [AutoScale], so any section it opens ends that section's keys.
    return "[CalibrationSettings]\r\nimage_pixels_per_mm=500\r\n[TecanCentris]\r\nPump2SyringeVolume=5000\r\n"
           "[AutoScale]\r\nLowMappingDisplayIntensity=25\r\n" +
           extra;
}

// Tool windows of the start-up fakes note whether they were made visible.
class StartupWindow : public RecordingWindow
{
  public:
    // Tool windows write to the same call log as the other fakes, so their creation lands in one
    // sequence with the framework steps.
    StartupWindow(std::string name, CallLog &log) : RecordingWindow(std::move(name), log, true) {}
};

class RecordingDocumentTemplate : public DocumentTemplate
{
  public:
    explicit RecordingDocumentTemplate(CallLog &log) : m_log(log) {}
    // Returns a copy of m_documents, which a test may fill; closing records Close:<index> instead
    // of closing anything.
    std::vector<OpenDocument> Documents() const override { return m_documents; }
    void PostCloseDocument(size_t index) override { m_log.push_back("Close:" + std::to_string(index)); }
    std::vector<OpenDocument> m_documents;

  private:
    CallLog &m_log;
};

class RecordingFramework : public AppFramework
{
    CallLog &m_log;

  public:
    explicit RecordingFramework(CallLog &log) : m_log(log), m_template(log) {}
    // Always succeeds and leaves the error text untouched.
    bool PrepareFramework(std::string &) override
    {
        m_log.push_back("PrepareFramework");
        return true;
    }
    DocumentTemplate *CreateDocumentTemplate() override
    {
        m_log.push_back("CreateDocumentTemplate");
        // Returns the address of its own member template, which the application then keeps.
        return &m_template;
    }
    bool CreateMainFrame() override
    {
        m_log.push_back("CreateMainFrame");
        // HasMainWindow reports true only after this call.
        m_mainWindow = true;
        return true;
    }
    bool HasMainWindow() const override { return m_mainWindow; }
    void PostCommand(int commandId, intptr_t parameter) override
    {
        m_log.push_back("PostCommand:" + std::to_string(commandId) + ":" + std::to_string(parameter));
    }
    bool SaveReferenceImage(const std::string &path, std::string &, bool closeAfter) override
    {
        m_log.push_back("SaveReferenceImage:" + path + (closeAfter ? ":close" : ":keep"));
        return true;
    }
    void WakeIdle() override {}
    bool FrameworkIdle(int32_t count) override
    {
        m_log.push_back("FrameworkIdle:" + std::to_string(count));
        return false;
    }
    void ExitFramework() override { m_log.push_back("ExitFramework"); }

    bool m_mainWindow = false;
    RecordingDocumentTemplate m_template;
};

class RecordingExperiment : public StubExperiment
{
    CallLog &m_log;

  public:
    explicit RecordingExperiment(CallLog &log)
        : m_log(log), m_video("VideoDlg", log), m_contrast("ContrastDlg", log)
    {
    }
    // Records the type, folder, both switches as on or off, and the output, joined by colons; the
    // error text is filled only when m_result is false.
    bool RunExperimentAnalysis(int type, const char *folder, bool switchA, bool switchB, const char *output,
                               EString &error) override
    {
        m_log.push_back("RunExperimentAnalysis:" + std::to_string(type) + ":" + folder + ":" +
                        (switchA ? "on" : "off") + ":" + (switchB ? "on" : "off") + ":" + output);
        if (!m_result)
            error.Assign(m_error.c_str());
        return m_result;
    }
    ModelessWindow &VideoTool() override { return m_video; }
    ModelessWindow &ContrastTool() override { return m_contrast; }

    // Set by a test to make the analysis fail, with m_error as its text.
    bool m_result = true;
    std::string m_error;
    StartupWindow m_video;
    StartupWindow m_contrast;
};

class RecordingDevices : public StubAllDevices
{
  public:
    explicit RecordingDevices(CallLog &log)
        : m_log(log), m_controlPanel("ControlPanelDlg", log), m_digitalIo("DigitalIOConfigurationDlg", log),
          m_pumpInformation("PumpInformationDlg", log), m_zaber("ZaberControlPanel", log)
    {
    }
    // Each instrument step records its name and succeeds; an analysis-mode start records none of
    // the first three.
    bool CheckInstrumentPower() override
    {
        m_log.push_back("CheckInstrumentPower");
        return true;
    }
    bool LoadDigitalIoMapping(EString &) override
    {
        m_log.push_back("LoadDigitalIoMapping");
        return true;
    }
    bool DetectSerialDevices(CPlexorinApp &, FILE *) override
    {
        m_log.push_back("DetectSerialDevices");
        return true;
    }
    bool LoadCartridgeTypes(EString &) override
    {
        m_log.push_back("LoadCartridgeTypes");
        return true;
    }
    ModelessWindow &ControlPanel() override { return m_controlPanel; }
    ModelessWindow &DigitalIoConfiguration() override { return m_digitalIo; }
    ModelessWindow &PumpInformation() override { return m_pumpInformation; }
    ModelessWindow &ZaberControlPanel() override { return m_zaber; }

  private:
    CallLog &m_log;
    StartupWindow m_controlPanel, m_digitalIo, m_pumpInformation, m_zaber;
};

class RecordingScripts : public StubScripts
{
  public:
    explicit RecordingScripts(CallLog &log)
        : m_waitWithTimer("WaitWithTimerDlg", log), m_informOperator("InformOperatorDlg", log),
          m_scripts("ScriptsDlg", log), m_systemState("SystemStateDlg", log),
          m_variableWatch("VariableWatchDlg", log)
    {
    }
    ModelessWindow &WaitWithTimer() override { return m_waitWithTimer; }
    ModelessWindow &InformOperator() override { return m_informOperator; }
    ModelessWindow &ScriptsList() override { return m_scripts; }
    ModelessWindow &SystemState() override { return m_systemState; }
    ModelessWindow &VariableWatch() override { return m_variableWatch; }

  private:
    StartupWindow m_waitWithTimer, m_informOperator, m_scripts, m_systemState, m_variableWatch;
};

class RecordingOperatorScreen : public StubOperatorScreen
{
  public:
    explicit RecordingOperatorScreen(CallLog &log)
        : m_log(log), m_screen("CustomerUI", log), m_scripts("CUIScriptsDlg", log)
    {
    }
    ModelessWindow &Screen() override { return m_screen; }
    ModelessWindow &ScriptsDialog() override { return m_scripts; }
    bool Reload(const char *scriptPath, std::string &) override
    {
        m_log.push_back(std::string("Reload:") + scriptPath);
        return true;
    }

  private:
    CallLog &m_log;
    StartupWindow m_screen, m_scripts;
};

// A fresh documents folder, runtime folder and message box per test, with the recording framework
// and subsystem stand-ins installed (each test may put a placeholder back by installing nullptr).
class AppStartupFixture : public ::testing::Test
{
  protected:
    // The TempDir members are declared before the ScopedEnv members, so both folders exist when
    // their paths are put into the environment.
    AppStartupFixture()
        : m_documentsEnv("VANTELIS_DOCUMENTS", m_documents.str()),
          m_runtimeEnv("XDG_RUNTIME_DIR", m_runtime.str())
    {
        // replace sets exactly owner read, write and execute (0700), the mode the XDG base
        // directory rules require for a runtime folder.
        std::filesystem::permissions(m_runtime.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        // All fakes share m_calls, so a test reads framework and subsystem steps as one ordered
        // list.
        m_framework = std::make_shared<RecordingFramework>(m_calls);
        m_experiment = std::make_shared<RecordingExperiment>(m_calls);
        m_devices = std::make_shared<RecordingDevices>(m_calls);
        m_scripts = std::make_shared<RecordingScripts>(m_calls);
        m_operatorScreen = std::make_shared<RecordingOperatorScreen>(m_calls);
        SetFramework(m_framework);
        InstallExperimentServices(m_experiment);
        InstallDeviceFakes(m_devices);
        InstallScriptServices(m_scripts);
        InstallOperatorScreenServices(m_operatorScreen);
    }

    ~AppStartupFixture() override
    {
        // The application object goes first, while its services are still installed.
        m_app.reset();
        SetFramework(nullptr);
        InstallExperimentServices(nullptr);
        UninstallDeviceServices();
        InstallScriptServices(nullptr);
        InstallOperatorScreenServices(nullptr);
        // Process-wide state that start-up sets: the next test starts from none of it.
        SerialPortFailureCallback = nullptr;
        ProfileReadHook = nullptr;
        ProfileWriteHook = nullptr;
        UnregisterEncryptedProfile("Plexorin.ini");
        UnregisterEncryptedProfile("Users.ini");
        SetLogDataDirectory("");
        SetLogMainSettingsPath("");
    }

    std::string Quorvane() const { return m_documents.file("Quorvane"); }
    // The data folder is <documents>/Quorvane/Vantelis; DataFile joins names to it with '/'.
    std::string Data() const { return m_documents.file("Quorvane/Vantelis"); }
    std::string DataFile(const std::string &name) const { return Data() + "/" + name; }

    // The installed data folder with the shipped template, as an installer leaves it.
    void SeedDataFolder()
    {
        // create_directories also makes the data folder; copy_file throws if the target already
        // exists, so a test that seeds twice must remove the tree in between.
        std::filesystem::create_directories(DataFile("Default"));
        std::filesystem::copy_file(ShippedTemplatePath(), DataFile("Default/Vantelis.ini"));
    }

    // Start-up with the given arguments after the program name; the application object is kept
    // until the test ends (it holds the single-instance lock).
    bool Start(const std::vector<std::string> &arguments = {})
    {
        // The program name comes first, as in argv.
        std::vector<std::string> args{"vantelis"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        // Assigning destroys any previous object, and with it the lock that object held.
        m_app = std::make_unique<CPlexorinApp>();
        bool ok = m_app->InitInstance(args);
        // ExitInstance runs even after a failed InitInstance; the value returned is InitInstance's
        // result.
        m_app->ExitInstance();
        return ok;
    }

    // The message texts shown so far.
    std::vector<std::string> MessageTexts() const { return test::MessageTexts(*m_ui); }

    // Today's error log, or empty when none was written.
    std::string ErrorLogText() const { return test::ErrorLogText(Data()); }

    // True when any recorded call equals the text exactly; a prefix does not match.
    bool Called(const std::string &call) const
    {
        for (const std::string &c : m_calls)
            if (c == call)
                return true;
        return false;
    }

    // Members are built in this order and destroyed in reverse, so the temporary folders outlive
    // the environment entries that name them.
    TempDir m_documents;
    TempDir m_runtime;
    ScopedEnv m_documentsEnv;
    ScopedEnv m_runtimeEnv;
    ScopedFakeUi m_ui;
    CallLog m_calls;
    std::shared_ptr<RecordingFramework> m_framework;
    std::shared_ptr<RecordingExperiment> m_experiment;
    std::shared_ptr<RecordingDevices> m_devices;
    std::shared_ptr<RecordingScripts> m_scripts;
    std::shared_ptr<RecordingOperatorScreen> m_operatorScreen;
    std::unique_ptr<CPlexorinApp> m_app;
};

} // namespace vantelis::test
