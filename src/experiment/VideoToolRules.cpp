/*
 * Turns the video tool's texts into values and messages without any window. It finds the channel
 * word of a ".png" name and swaps it, builds the ".avi" path and reads the fps and range texts
 * with clamping. It also rewrites the video writer's log message and last progress line in a
 * user's words. ChannelWordOf is the rule the renaming functions share, and the failure texts rely
 * on the writer's exact message prefixes.
 */
#include "experiment/VideoToolRules.h"

#include "Ostravo/EString.h"
#include "platform/PathParts.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <strings.h>

// Holds the same 1.0 to 30.0 bounds that ParseVideoFps checks, so the two change together.
const char *const kVideoFpsMessage = "fps must be between 1.0 and 30.0";

namespace {

bool EndsWithPngNoCase(const std::string &name)
{
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".png") == 0;
}

} // namespace

bool ChannelWordOf(const std::string &name, std::string &word, size_t *start, size_t *length)
{
    if (!EndsWithPngNoCase(name))
        return false;
    // Positions of the underscores; field k from the end (the last being 1) lies between the
    // underscores k and k - 1 counted from the end.
    std::vector<size_t> underscores;
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] == '_')
            underscores.push_back(i);
    const size_t field = name.find("_Pos") != std::string::npos ? 5 : 2;
    // Field k needs k - 1 underscores; fewer leave no such field and would put the index below out
    // of range.
    if (underscores.size() < field - 1)
        return false;
    const size_t end = underscores[underscores.size() - (field - 1)];
    // With exactly field - 1 underscores the word starts at the name's first character, so
    // "b_c.png" gives "b"; "a_b_c.png" has underscores at 1 and 3, giving end 3, begin 2 and the
    // word "b".
    const size_t begin = underscores.size() >= field ? underscores[underscores.size() - field] + 1 : 0;
    word = name.substr(begin, end - begin);
    if (start != nullptr)
        *start = begin;
    if (length != nullptr)
        *length = end - begin;
    return true;
}

void ReplaceChannelInName(const std::string &channel, std::string &name)
{
    std::string word;
    size_t start = 0, length = 0;
    if (!ChannelWordOf(name, word, &start, &length))
        return;
    // Equal words are left alone, so the name keeps its own letter case.
    if (strcasecmp(word.c_str(), channel.c_str()) != 0)
        name.replace(start, length, channel);
}

std::vector<std::string> CollectChannelWords(const std::vector<std::string> &names)
{
    std::vector<std::string> words;
    for (const std::string &name : names) {
        // Stops at four distinct words; later names are not looked at, and names without a channel
        // word add nothing.
        if (words.size() >= 4)
            break;
        std::string word;
        if (!ChannelWordOf(name, word))
            continue;
        bool listed = false;
        for (const std::string &w : words)
            listed = listed || w == word;
        if (!listed)
            words.push_back(word);
    }
    return words;
}

std::vector<std::string> BuildChannelList(const std::string &channel, const std::vector<std::string> &names)
{
    std::vector<std::string> list;
    if (channel.empty())
        return list;
    // name is a copy, so the caller's names are unchanged; renaming before comparing makes names
    // that differ only in their channel word collapse into one entry.
    for (std::string name : names) {
        ReplaceChannelInName(channel, name);
        bool listed = false;
        for (const std::string &n : list)
            listed = listed || n == name;
        if (!listed)
            list.push_back(name);
    }
    return list;
}

std::string VideoFilePath(const std::string &video_file, const std::string &image_folder)
{
    // A leading slash or backslash, or a drive letter followed by a colon and a separator, marks
    // an absolute path; "C:run" counts as relative.
    const bool absolute =
        (!video_file.empty() && (video_file[0] == '\\' || video_file[0] == '/')) ||
        (video_file.size() >= 3 && std::isalpha(static_cast<unsigned char>(video_file[0])) &&
         video_file[1] == ':' && (video_file[2] == '\\' || video_file[2] == '/'));
    std::string path = video_file;
    if (!absolute) {
        // Only the file name is kept: "clips/run.mp4" becomes run.avi inside the image folder.
        const std::string name = platform::FileNameOf(video_file);
        EString joined;
        joined.JoinPath(image_folder.c_str(), name.c_str());
        path = joined.c_str() != nullptr ? joined.c_str() : name;
    }
    return platform::WithoutExtension(path) + ".avi";
}

bool ParseVideoFps(const std::string &text, double &fps)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtod reads only the leading number, so "12 fps" gives 12; NaN fails the range test because
    // every comparison with it is false.
    const double value = std::strtod(begin, &end);
    if (end == begin || !(value >= 1.0 && value <= 30.0))
        return false;
    fps = value;
    return true;
}

void ParseRangeText(const std::string &text, int32_t &lower, int32_t &upper)
{
    long a = 0, b = 0;
    // Both numbers must be read: "-5:70000" gives 0 and 65535, and text of any other form gives
    // the full range.
    if (std::sscanf(text.c_str(), "%ld:%ld", &a, &b) == 2) {
        lower = a < 0 ? 0 : static_cast<int32_t>(a > 65535 ? 65535 : a);
        upper = b > 65535 ? 65535 : static_cast<int32_t>(b < 0 ? 0 : b);
        return;
    }
    lower = 0;
    upper = 65535;
}

namespace {

// The writer's message without the routine that leads it: "Ostravo::CreateVideo(667) : " or
// "Routine() - ".
std::string WithoutRoutine(const std::string &message)
{
    // Matches an identifier that may contain colons, parentheses holding an optional line number,
    // then " : " or " - "; only such a lead at the very start is cut.
    static const std::regex lead(R"(^[A-Za-z_][A-Za-z0-9_:]*\((\d+)?\) (:|-) )");
    std::smatch found;
    if (std::regex_search(message, found, lead))
        return message.substr(static_cast<size_t>(found.length(0)));
    return message;
}

bool StartsWith(const std::string &text, const std::string &start)
{
    return text.compare(0, start.size(), start) == 0;
}

} // namespace

std::string VideoFailureText(const std::string &writer_message, const std::string &video)
{
    const std::string text = WithoutRoutine(writer_message);
    // The writer's texts that end with the file they concern, and what a user is told instead.
    const struct
    {
        const char *writer;
        const char *before;
        const char *after;
    } said[] = {
        {"Image has unexpected size: ", "the image ",
         ". Every image of a video must have the size of its first image"},
        {"image file does not exist: ", "the image ", " does not exist"},
        {"Image does not exist: ", "the image ", " does not exist"},
        {"Can't open image: ", "the image ", " cannot be read"},
        {"Can't read image: ", "the image ", " cannot be read"},
        {"Can't make the video frame: ", "a frame cannot be made: ", ""},
        {"Can't write the video frame: ", "a frame cannot be written: ", ""},
        {"the video cannot be made: ", "", ""},
    };
    std::string why = text;
    for (const auto &s : said)
        if (StartsWith(text, s.writer)) {
            // Example: "Can't read image: x.png" becomes "the image x.png cannot be read", and a
            // full stop is added below; a message matching no prefix is shown as it is.
            why = s.before + text.substr(std::string(s.writer).size()) + s.after;
            break;
        }
    // The writer names the video it could not write: it is named once, at the front.
    for (const char *writer : {"unable to create file: ", "unable to write file: ",
                               "Can't open VideoWriter object. Cannot write "})
        if (StartsWith(text, writer + video + ": "))
            why = "it cannot be written: " + text.substr(std::string(writer).size() + video.size() + 2);
    // Only this exact whole text is replaced; the video it names is already named at the front of
    // the result.
    if (text == "Can't open VideoWriter object. The video writer cannot write " + video + ".")
        why = "the video writer cannot write it";
    // An empty reason gets no full stop.
    if (!why.empty() && why.back() != '.')
        why += '.';
    return "The video " + video + " was not made: " + why;
}

std::string VideoFailedStatus(const std::string &last_progress, const std::string &writer_message)
{
    // A video that could not be written once its frames were made failed at no image.
    if (last_progress.empty() || writer_message.find(") : unable to write file: ") != std::string::npos)
        return "Failed: the video was not made";
    // The writer shows "i of n" as it takes image i counted from 0, and fails on that image: the
    // user counts it from 1.
    long index = 0, count = 0;
    // %n stores how many characters were consumed and is not counted in the return value;
    // comparing it with the length rejects "3 of 10 images".
    int used = 0;
    // Example: "3 of 10" gives "Failed at image 4 of 10"; an index outside 0 to count - 1 falls
    // through to the raw progress text.
    if (std::sscanf(last_progress.c_str(), "%ld of %ld%n", &index, &count, &used) == 2 &&
        used == static_cast<int>(last_progress.size()) && index >= 0 && index < count)
        return "Failed at image " + std::to_string(index + 1) + " of " + std::to_string(count) +
               ": the video was not made";
    return "Failed at " + last_progress + ": the video was not made";
}
