#include "Ostravo/LogError.h"

#include "platform/ErrorText.h"

#include "Ostravo/EString.h"
#include "Ostravo/TextFormat.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_settingsMutex;
LogSettings g_settings;

std::string ComputerNameLine()
{
    return "# ComputerName=" + platform::ComputerName() + "\n";
}

} // namespace

void SetLogDataDirectory(const char *folder)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings.dataDirectory = folder ? folder : "";
}

void SetLogVersion(const char *version)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings.version = version ? version : "";
}

void SetLogMainSettingsPath(const char *path)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings.mainSettingsPath = path ? path : "";
}

LogSettings GetLogSettings()
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}

std::string DataFolderPath(const char *relative)
{
    EString path;
    path.JoinPath(GetLogSettings().dataDirectory.c_str(), relative ? relative : "");
    return platform::NormalizePath(path.c_str());
}

std::string ToCrLfText(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

namespace {

// The source file by its name alone: compilers and build caches hand over __FILE__ with or
// without the build's folders, and rows must not depend on where the program was built.
const char *SourceFileName(const char *sourceFile)
{
    if (!sourceFile)
        return "";
    const char *name = sourceFile;
    for (const char *p = sourceFile; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

// A row stays one line: library texts (OpenCV's among them) carry line breaks.
std::string OneLine(const char *message)
{
    std::string text = message ? message : "";
    for (char &c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

} // namespace

namespace {

const char kSourceFile[] = "LogError.cpp";

// Opens the log at path under the append rule (platform::OpenOwnLog). notice receives the error-log
// message saying where the rows go instead, when they go to a file beside the log that this call made.
int OpenLog(const std::string &path, const char *what, bool *refused, std::string *why, std::string *placed,
            bool *made, std::string &notice)
{
    const std::string p = platform::NormalizePath(path);
    const char *log = what ? what : "the log";
    char own[PATH_MAX];
    bool madeNow = false;
    const int fd = platform::OpenOwnLog(AT_FDCWD, p.c_str(), own, sizeof own, &madeNow);
    const int err = errno;
    const bool beside = fd >= 0 && p != own;
    const std::string kind = fd >= 0 && !beside ? "" : platform::NotOwnLog(AT_FDCWD, p.c_str());
    if (refused)
        *refused = fd < 0 && !kind.empty();
    if (placed)
        *placed = fd >= 0 ? own : "";
    if (made)
        *made = fd >= 0 && madeNow;
    if (beside && madeNow)
        notice = FormatText("%s %s is %s; its rows are written to %s", log, p.c_str(),
                            kind.empty() ? "not this user's own file" : kind.c_str(), own);
    if (why && fd < 0)
        *why = !kind.empty() ? "it is " + kind : platform::ErrnoText(err);
    // Every name beside it taken too: the rows are lost, and standard error says so.
    if (fd < 0 && !kind.empty()) {
        const std::string text = FormatText("Vantelis: %s %s is %s; it is not written.\n", log, p.c_str(), kind.c_str());
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
    errno = err;
    return fd;
}

std::string Row(const platform::LocalTime &now, const char *sourceFile, int32_t line, const char *message)
{
    return FormatText("%s\t%02u:%02u:%02u\t%s\t%" PRId32 "\t%s\n", GetLogSettings().version.c_str(),
                      static_cast<unsigned>(now.hour), static_cast<unsigned>(now.minute),
                      static_cast<unsigned>(now.second), SourceFileName(sourceFile), line,
                      OneLine(message).c_str());
}

} // namespace

int OpenLogForAppend(const std::string &path, const char *what, bool *refused, std::string *why,
                     std::string *placed, bool *made)
{
    std::string notice;
    const int fd = OpenLog(path, what, refused, why, placed, made, notice);
    if (!notice.empty())
        LogError(kSourceFile, __LINE__, notice);
    return fd;
}

std::FILE *OpenLogFileForAppend(const std::string &path, const char *what, bool *refused, std::string *why,
                                std::string *placed, bool *made)
{
    const int fd = OpenLogForAppend(path, what, refused, why, placed, made);
    if (fd < 0)
        return nullptr;
    std::FILE *file = ::fdopen(fd, "ab");
    if (!file)
        ::close(fd);
    return file;
}

void LogError(const char *sourceFile, int32_t line, const char *message, FILE *file)
{
    // One reading of the clock decides both the day's file and the row's time.
    const platform::LocalTime now = platform::Now();
    const std::string path =
        DataFolderPath(FormatText("LOG/Err_%04u_%02u_%02u.log", static_cast<unsigned>(now.year),
                                  static_cast<unsigned>(now.month), static_cast<unsigned>(now.day))
                           .c_str());
    // Without a file of the caller's, the day's log is opened for appending; when that fails the
    // entry is lost, as LogError must never fail towards its caller. Only a day's log this call made
    // gets the header lines; where the day's name is not this user's own file the rows go to this
    // user's file beside it, whose first row says why.
    int fd = -1;
    bool made = false;
    std::string notice;
    if (!file) {
        fd = OpenLog(path, "the error log", nullptr, nullptr, nullptr, &made, notice);
        if (fd < 0)
            return;
    }
    std::string text;
    if (file ? !platform::FileExists(path) : made) {
        text += ComputerNameLine();
        text += "version\ttime\tfile\tline\tmessage\n";
    }
    if (!notice.empty())
        text += Row(now, kSourceFile, __LINE__, notice.c_str());
    text += Row(now, sourceFile, line, message);
    text = ToCrLfText(text);
    if (file) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fflush(file);
        return;
    }
    // One write per entry at the end of the file, so rows of different threads never interleave.
    const char *data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        data += written;
        left -= static_cast<size_t>(written);
    }
    ::close(fd);
}

void WriteComputerNameLine(FILE *file)
{
    if (!file)
        return;
    const std::string text = ToCrLfText(ComputerNameLine());
    std::fwrite(text.data(), 1, text.size(), file);
}
