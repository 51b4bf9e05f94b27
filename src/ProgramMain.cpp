// The program's run. The command line is checked first: a wrong one gets the usage text and ends
// before anything is made. The headless command line (five arguments) runs before any
// QApplication exists and needs no display; every other start runs the GUI, once it is clear that
// there is a display to run it on and a platform plugin of Qt's for it.
#include "ProgramMain.h"

#include "Ostravo/LogError.h"
#include "Ostravo/OpenUsingDefaultApp.h"
#include "analysis/AnalysisRenderLink.h"
#include "analysis/ImageAnalysisJob.h"
#include "app/GuiSeam.h"
#include "app/PlexorinApp.h"
#include "app/gui/AppMainWindow.h"
#include "app/gui/IdleDriver.h"
#include "app/gui/QtAppFramework.h"
#include "devices/BrightnessAtTarget.h"
#include "devices/CaptureDeviceServices.h"
#include "devices/ControlPanelServices.h"
#include "devices/ImageCapture.h"
#include "devices/SerialDeviceDetection.h"
#include "devices/gui/CartridgeDialogs.h"
#include "devices/gui/ControlPanelDlgWindows.h"
#include "devices/gui/DeviceSettingsDialogs.h"
#include "devices/gui/StageDeviceWindows.h"
#include "experiment/ExperimentAnalysisServices.h"
#include "experiment/gui/MontageDlg.h"
#include "operator/CustomerUIServices.h"
#include "operator/ProgramScriptCommands.h"
#include "operator/gui/CUIScriptsDlg.h"
#include "operator/gui/CustomerUIWnd.h"
#include "platform/ImageMemory.h"
#include "platform/ResultSet.h"
#include "platform/gui/QtUserInterface.h"
#include "script/ScriptRuntime.h"
#include "script/gui/PromptDialogs.h"
#include "script/gui/ScriptWindows.h"
#include "tools/RoiListLookup.h"
#include "tools/gui/CalibrationDialogsOwner.h"
#include "tools/gui/CountingToolWindows.h"
#include "tools/gui/FractionationToolWindows.h"
#include "tools/gui/RoiToolWindows.h"
#include "tools/projection/gui/ProjectionAnalysisDlgOwner.h"
#include "tools/projection/gui/ProjectionAnalysisToolOwner.h"

#include <QApplication>
#include <QLibraryInfo>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "Usage:\n"
    "  vantelis                 opens the main window\n"
    "  vantelis -v <experiment folder> <fluorescence 1> <fluorescence 2> <output name>\n"
    "  vantelis -m <experiment folder> <fluorescence 1> <fluorescence 2> <output name>\n"
    "  vantelis -f <experiment folder> <fluorescence 1> <fluorescence 2> <output name>\n"
    "  vantelis -h | --help     prints this text\n"
    "\n"
    "-v, -m and -f analyse one recorded experiment without a window, write their results inside\n"
    "the experiment folder and end:\n"
    "  -v   the sample-flow video Video/<output name>.avi\n"
    "  -m   the montage Montage/<output name>.png and Montage/<output name>.small.png\n"
    "  -f   the montage and the cell fractionation report Fractionation/<output name>.png,\n"
    "       Fractionation/<output name>.small.png and Fractionation/<output name>.txt\n"
    "<fluorescence 1>, <fluorescence 2>: true (exactly, in lower case) includes the first or the\n"
    "       second fluorescence channel where the experiment has it; anything else leaves it out.\n"
    "<output name>: the name of the result files, without extension; it may not hold /, \\ or ..\n"
    "\n"
    "An analysis ends with status 0 when its files were written; otherwise it prints the reason on\n"
    "standard error and ends with status 1.\n";

enum class StartKind
{
    Window,   // the main window
    Headless, // five arguments: the analysis without a window (start-up refuses an unknown type)
    Help,     // the usage text on standard output
    Refused,  // a wrong command line: the problem and the usage text on standard error
};

struct StartRequest
{
    StartKind kind = StartKind::Window;
    std::string problem; // why a refused command line is wrong
};

// What the command line asks for. Only the headless form takes arguments: the first argument -v, -m
// or -f followed by exactly four arguments (five arguments of another kind go to start-up, which
// refuses an unknown type). Only a start without arguments opens the window; anything else is a
// mistake.
StartRequest ReadCommandLine(const std::vector<std::string> &args)
{
    if (args.size() < 2)
        return {};
    const std::string &first = args[1];
    if (first == "-h" || first == "--help")
        return {StartKind::Help, ""};
    if (first == "-v" || first == "-m" || first == "-f") {
        if (CPlexorinApp::IsHeadlessCommandLine(args))
            return {StartKind::Headless, ""};
        const size_t given = args.size() - 2;
        return {StartKind::Refused, first +
                                        " needs four arguments after it (the experiment folder, the two "
                                        "switches and the output name); " +
                                        std::to_string(given) + (given == 1 ? " was" : " were") + " given"};
    }
    if (!first.empty() && first[0] == '-')
        return {StartKind::Refused, "unknown analysis option: " + first};
    if (CPlexorinApp::IsHeadlessCommandLine(args))
        return {StartKind::Headless, ""};
    for (size_t i = 2; i < args.size(); ++i)
        if (!args[i].empty() && args[i][0] == '-')
            return {StartKind::Refused, "unknown option: " + args[i]};
    // The main window takes no arguments: one given by mistake is not silently passed over.
    return {StartKind::Refused, "unexpected argument: " + first};
}

bool EnvironmentSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

// How a display server at an address takes a connection: none is taken, it is taken but the
// server never answers (a stopped X server or compositor: the kernel queues the connection, and
// the window library would wait for the answer for ever), or it answers.
enum class Reach
{
    Refused,
    Silent,
    Answers,
};

// Connects to address within connectMs, sends the first request of the display's protocol and
// waits at most kAnswerMs for any answer: a refusal (a wrong authorisation) is an answer too.
constexpr int kAnswerMs = 4000;
Reach Probe(int family, const sockaddr *address, socklen_t length, int connectMs, const std::string &request)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Reach::Refused;
    bool connected = ::connect(fd, address, length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd ready = {fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::poll(&ready, 1, connectMs) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    Reach reach = connected ? Reach::Silent : Reach::Refused;
    pollfd answer = {fd, POLLIN, 0};
    char byte = 0;
    if (connected && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()) &&
        ::poll(&answer, 1, kAnswerMs) == 1 && ::recv(fd, &byte, 1, 0) == 1)
        reach = Reach::Answers;
    ::close(fd);
    return reach;
}

Reach ProbeLocalSocket(const std::string &path, bool abstract, const std::string &request)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0; // an abstract name starts with a zero byte
    if (path.size() + offset >= sizeof address.sun_path)
        return Reach::Refused;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const socklen_t length =
        socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return Probe(AF_UNIX, reinterpret_cast<const sockaddr *>(&address), length, 2000, request);
}

// The X connection setup without authorisation, little-endian, protocol 11.0: the server answers
// it with its setup, a refusal or a request to authenticate.
const std::string kXSetup("l\0\x0b\0\0\0\0\0\0\0\0\0", 12);

// Wayland's wl_display.sync (object 1, request 0, 12 bytes, new callback 2), in the host's byte
// order: the compositor answers with the callback's "done".
std::string WaylandSync()
{
    const uint32_t words[3] = {1, 12u << 16, 2};
    return std::string(reinterpret_cast<const char *>(words), sizeof words);
}

// How a Wayland compositor takes a connection: at the socket named by WAYLAND_DISPLAY (a path of its
// own when absolute, else a name in the runtime folder; "wayland-0" when unset), or through a socket
// the caller handed over (WAYLAND_SOCKET), which is left to the window library. A compositor that
// has gone leaves its socket behind, and the window library would abort on it.
Reach WaylandReach()
{
    if (EnvironmentSet("WAYLAND_SOCKET"))
        return Reach::Answers;
    const std::string name = EnvironmentSet("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "wayland-0";
    if (name[0] == '/')
        return ProbeLocalSocket(name, false, WaylandSync());
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return Reach::Refused;
    return ProbeLocalSocket(std::string(runtime) + "/" + name, false, WaylandSync());
}

// How an X server at display ("[protocol/][host]:number[.screen]") takes a connection: at its local
// socket (abstract or named; the first that takes it tells), or at its TCP port 6000 + number on
// host. A closed forwarded session leaves DISPLAY set with no server behind it, and the window
// library would abort on it. A form this does not know is left to the window library.
Reach XDisplayReach(const std::string &display)
{
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos || display[0] == '/')
        return Reach::Answers;
    std::string host = display.substr(0, colon);
    const std::string rest = display.substr(colon + 1);
    const std::string number = rest.substr(0, rest.find('.'));
    if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos ||
        (!host.empty() && host.back() == ':')) // DECnet "host::n"
        return Reach::Answers;
    const std::string protocol = host.substr(0, host.find('/') == std::string::npos ? 0 : host.find('/'));
    if (!protocol.empty())
        host = host.substr(protocol.size() + 1);
    if (host.empty() || host == "unix" || protocol == "unix") {
        const std::string socket = "/tmp/.X11-unix/X" + number;
        for (bool abstract : {true, false})
            if (const Reach reach = ProbeLocalSocket(socket, abstract, kXSetup); reach != Reach::Refused)
                return reach;
        if (!host.empty() || protocol == "unix")
            return Reach::Refused;
        host = "localhost"; // ":n" may also be served over TCP only
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(6000 + std::stoi(number)).c_str(), &hints, &found) != 0)
        return Reach::Refused;
    Reach reach = Reach::Refused;
    for (addrinfo *a = found; a && reach == Reach::Refused; a = a->ai_next)
        reach = Probe(a->ai_family, a->ai_addr, a->ai_addrlen, 3000, kXSetup);
    ::freeaddrinfo(found);
    return reach;
}

// Whether Qt has the platform plugin it loads for name ("xcb", "wayland", "wayland-egl", ...) where
// it looks for one before its application exists: the folder QT_QPA_PLATFORM_PLUGIN_PATH names,
// "platforms" in each folder of QT_PLUGIN_PATH, in Qt's own plugin folder and beside the program.
// Qt loads "wayland" from its generic Wayland plugin; every other name from the plugin of its name.
bool PlatformPluginInstalled(const std::string &name)
{
    const std::string file = name == "wayland" ? "libqwayland-generic.so" : "libq" + name + ".so";
    std::vector<std::string> folders;
    if (EnvironmentSet("QT_QPA_PLATFORM_PLUGIN_PATH"))
        folders.push_back(std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH"));
    if (EnvironmentSet("QT_PLUGIN_PATH")) {
        const std::string list = std::getenv("QT_PLUGIN_PATH");
        for (size_t start = 0; start <= list.size();) {
            const size_t end = std::min(list.find(':', start), list.size());
            if (end > start)
                folders.push_back(list.substr(start, end - start) + "/platforms");
            start = end + 1;
        }
    }
    folders.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
    char program[4096];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0) {
        const std::string self(program, size_t(length));
        folders.push_back(self.substr(0, self.find_last_of('/')) + "/platforms");
    }
    struct stat info = {};
    for (const std::string &folder : folders)
        if (::stat((folder + "/" + file).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return true;
    return false;
}

// Why the window system Qt would use cannot be reached, or Qt has no platform plugin for it, or ""
// when it can show a window. QApplication ends the process (an abort) when it finds no display or
// no plugin for the one it finds, so this is asked before it is made. QT_QPA_PLATFORM lists the
// platforms tried in turn; one that needs no display server (offscreen, vnc, eglfs) serves as it is.
// Without it, Qt tries Wayland first in a Wayland session or when WAYLAND_DISPLAY is set, then X.
std::string MissingDisplay()
{
    const char *requested = std::getenv("QT_QPA_PLATFORM");
    const bool chosen = requested && *requested;
    const std::string display = EnvironmentSet("DISPLAY") ? std::getenv("DISPLAY") : "";
    const std::string wayland = EnvironmentSet("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    const char *session = std::getenv("XDG_SESSION_TYPE");
    const bool waylandFirst = !wayland.empty() || (session && std::string(session) == "wayland");
    const std::string platforms = chosen ? requested : waylandFirst ? "wayland;xcb" : "xcb";
    // What each display tried says when it does not answer, in the order tried.
    std::vector<std::string> why;
    bool pluginMissing = false; // a display answers, but Qt cannot show a window on it
    auto add = [&why](const std::string &reason) {
        if (std::find(why.begin(), why.end(), reason) == why.end())
            why.push_back(reason);
    };
    for (size_t start = 0; start <= platforms.size();) {
        size_t end = platforms.find(';', start);
        if (end == std::string::npos)
            end = platforms.size();
        const std::string entry = platforms.substr(start, end - start);
        const std::string name = entry.substr(0, entry.find(':'));
        start = end + 1;
        if (name.empty())
            continue;
        if (name == "xcb") {
            const Reach reach = display.empty() ? Reach::Refused : XDisplayReach(display);
            if (reach != Reach::Answers)
                add(display.empty()          ? "DISPLAY is not set"
                    : reach == Reach::Silent ? "the X display " + display + " (DISPLAY) does not answer"
                                             : "the X display " + display + " (DISPLAY) cannot be reached");
            else if (PlatformPluginInstalled(name))
                return std::string();
            else {
                add("the X display " + display + " answers but Qt's xcb platform plugin is not installed");
                pluginMissing = true;
            }
        } else if (name.rfind("wayland", 0) == 0) {
            const Reach reach = WaylandReach();
            if (reach != Reach::Answers)
                add(wayland.empty() ? "WAYLAND_DISPLAY is not set"
                                    : "the Wayland display " + wayland + " (WAYLAND_DISPLAY) " +
                                          (reach == Reach::Silent ? "does not answer" : "cannot be reached"));
            else if (PlatformPluginInstalled(name))
                return std::string();
            else {
                const std::string compositor =
                    EnvironmentSet("WAYLAND_SOCKET")
                        ? std::string("the Wayland connection handed over (WAYLAND_SOCKET)")
                        : "the Wayland display " + (wayland.empty() ? std::string("wayland-0") : wayland);
                // The plugins Debian's qt6-wayland ships: the package to install is named.
                const bool packaged = name == "wayland" || name == "wayland-egl";
                add(compositor + " answers but Qt's " + name + " platform plugin is not installed" +
                    (packaged ? " (package qt6-wayland)" : ""));
                pluginMissing = true;
            }
        } else {
            return std::string();
        }
    }
    const std::string forRequest = chosen ? " for QT_QPA_PLATFORM=" + platforms : "";
    if ((display.empty() && wayland.empty() && !pluginMissing) || why.empty())
        return "no display" + forRequest + " (DISPLAY and WAYLAND_DISPLAY are not set)";
    std::string text;
    for (const std::string &reason : why)
        text += (text.empty() ? "" : " and ") + reason;
    return text + forRequest;
}

// Says why a window start cannot open its window, in one line.
void SayWindowCannotOpen(const std::string &why)
{
    std::fprintf(stderr,
                 "vantelis: cannot open the main window: %s; an analysis without a window is described by "
                 "vantelis --help\n",
                 why.c_str());
    std::fflush(stderr);
}

// Qt's messages while its application is made. The display answered the check just before, but may
// be gone when Qt connects: an X server resets when its last client leaves, and the check's own
// connection may have been that client. Qt then ends the process with an abort; instead the start
// ends as for a display that cannot be reached, in one line and with status 1. Other messages are
// kept back (Qt's threads may add to them) and passed on once the application exists.
struct KeptMessage
{
    QtMsgType type;
    std::string file, function, category;
    int line;
    QString text;
};
std::mutex g_startMessagesMutex;
std::vector<KeptMessage> g_startMessages;

void KeepStartMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    std::unique_lock<std::mutex> lock(g_startMessagesMutex);
    if (type != QtFatalMsg) {
        g_startMessages.push_back({type, context.file ? context.file : "",
                                   context.function ? context.function : "",
                                   context.category ? context.category : "", context.line, text});
        return;
    }
    const QString said = g_startMessages.empty() ? text : g_startMessages.front().text;
    lock.unlock();
    std::string why = MissingDisplay();
    // A display that answers again (back after its reset) leaves what Qt said first as the reason.
    if (why.empty())
        why = "the window library could not use the display: " +
              said.section(QLatin1Char('\n'), 0, 0).toStdString();
    SayWindowCannotOpen(why);
    std::fflush(nullptr);
    std::_Exit(1);
}

std::unique_ptr<QApplication> MakeApplication(int &argc, char **argv)
{
    const QtMessageHandler previous = qInstallMessageHandler(KeepStartMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    std::lock_guard<std::mutex> lock(g_startMessagesMutex);
    for (const KeptMessage &m : g_startMessages)
        if (previous)
            previous(m.type,
                     QMessageLogContext(m.file.c_str(), m.line, m.function.c_str(), m.category.c_str()),
                     m.text);
    g_startMessages.clear();
    return application;
}

// The end of every run: analysis runs stop (they write result files and logs) before start-up's
// worker threads stop and the cached logs are written, and all of it before globals go. Returns
// false when an opening of a file was still under way: the process must then end at once. The exit
// never waits for an opening, nor for the desktop's query or opener behind it.
bool EndRun()
{
    ImageAnalysisJobTable::RemoveAll();
    // The capture workflow thread saves into the capture logs that the exit writes.
    StopImageCaptureWorkflowThread();
    const bool openingsEnded = StopOpeningFiles();
    theApp.ExitInstance();
    return openingsEnded;
}

// Ends the process at once with status: the cached logs have been written by then, and the
// error log is flushed with every other open stream. No static destructor runs, so a script
// thread that is still blocked somewhere cannot make a destroyed global hang the exit.
[[noreturn]] void EndProcessNow(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

int RunProgram(int argc, char **argv)
{
    std::vector<std::string> args(argv, argv + argc);
    // A wrong command line or a window without a display ends here, before anything is made: a
    // batch job learns why from its status and standard error instead of meeting a window or an
    // abort.
    const StartRequest request = ReadCommandLine(args);
    switch (request.kind) {
    case StartKind::Help:
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case StartKind::Refused:
        std::fprintf(stderr, "vantelis: %s\n\n%s", request.problem.c_str(), kUsage);
        std::fflush(stderr);
        return 1;
    case StartKind::Window:
        if (const std::string missing = MissingDisplay(); !missing.empty()) {
            SayWindowCannotOpen(missing);
            return 1;
        }
        break;
    case StartKind::Headless:
        break;
    }
    // Frames are large and made and dropped many times over: from here on they take large pages.
    platform::UseImageMemory();
    // What the result publisher leaves as it was (a journal it cannot use, an earlier file kept
    // aside because something else took its name) goes to the error log.
    platform::SetResultSetNotes([](const std::string &note) { LogError(__FILE_NAME__, __LINE__, note); });
    theApp.m_install_crash_dump_handler = true;

    // The headless run never makes a QApplication, so the C library keeps its "C" locale.
    if (request.kind == StartKind::Headless) {
        // The named ROI list serves the headless run too; it has no windows.
        InstallRoiLookup(std::make_shared<RoiListLookup>());
        InstallExperimentServices(std::make_shared<ExperimentAnalysisServices>());
        bool ok = theApp.InitInstance(args);
        if (!EndRun())
            EndProcessNow(ok ? 0 : 1);
        return ok ? 0 : 1;
    }

    const std::unique_ptr<QApplication> application = MakeApplication(argc, argv);
    // QApplication sets the C library's locale from the environment; settings and parameter files
    // are read with "%lf" and must see a decimal point whatever the user's language.
    std::setlocale(LC_NUMERIC, "C");
    std::shared_ptr<platform::gui::QtUserInterface> ui = platform::gui::QtUserInterface::Install();
    SetFramework(std::make_shared<QtAppFramework>());
    // Start-up starts the render thread and the exit stops it. The tools, operator screen and
    // devices are reached through their service slots, placeholders until they are installed.
    InstallRenderThread(ProgramRenderLinks());
    // Each tool installs its own seams: the ROI lookup and windows, the fractionation tool, the
    // projection parameters and calibration dialogs, the projection tool.
    InstallRoiToolWindows();
    InstallFractionationToolWindow();
    InstallCalibrationDialogsOwner();
    InstallProjectionAnalysisDlgOwner();
    InstallProjectionAnalysisToolOwner();
    InstallCountingToolWindows();
    // The script runtime with its windows; its threads are stopped and joined at the exit.
    std::shared_ptr<ScriptWindows> scriptWindows = InstallScriptWindows();
    RegisterProgramScriptCommands();
    SetScriptPromptHost(std::make_shared<QtScriptPromptHost>());
    // Each part of the device code installs its own device seams, each seam once, so the order of
    // these lines does not decide who answers: the power check and the live-view overlay, the
    // fluidics windows (and the live preview), the serial detection, the stage window; further
    // down the capture services, the cartridge dialogs and the device settings.
    InstallControlPanelServices();
    InstallControlPanelWindows();
    InstallSerialDeviceServices();
    InstallStageDeviceWindows();
    InstallExperimentWindows();
    // Cartridges, experiments and capture; the capture workflow thread starts here with the other
    // workers of start-up, so that captures find their semaphore.
    InstallCaptureDeviceServices();
    InstallCartridgeDialogs();
    // The operator screen's model: its state, reload and flow split.
    InstallCustomerUIServices();
    InstallCustomerUIWindow();
    InstallCUIScriptsWindow();
    InstallDeviceSettingsDialogs();

    int status = 1;
    if (theApp.InitInstance(args)) {
        IdleDriver idle(theApp);
        status = AppMainWindow::RunEventLoop();
    }
    // The event loop has ended: a worker that still reports something while it stops (a failing
    // analysis run) must not wait for the GUI thread, which waits for it. From here on messages go
    // to standard error (and, as always, to the error log). Script threads go first: each is
    // released from its wait, prompt or failure box and joined.
    scriptWindows->Uninstall();
    UninstallCustomerUIWindow();
    UninstallCUIScriptsWindow();
    SetScriptPromptHost(nullptr);
    platform::ui::SetUi(nullptr);
    const bool openingsEnded = EndRun();
    // A script thread that did not end within the join time (it is blocked in a call that knows
    // nothing of the exit) may still use a window, the operator screen or another global: the
    // process ends here, with its logs written, and leaves that thread to end with it. So does an
    // opening of a file that was still asking the desktop.
    if (ScriptThreadsStillRunning() || !openingsEnded)
        EndProcessNow(status);
    // Windows go with the framework and the tool services while the application object still exists.
    SetFramework(nullptr);
    RemoveToolServices();
    InstallAnalysisToolWindows(nullptr);
    SetLivePreview(nullptr);
    UninstallDeviceServices();
    InstallExperimentServices(nullptr);
    InstallOperatorScreenServices(nullptr);
    return status;
}
