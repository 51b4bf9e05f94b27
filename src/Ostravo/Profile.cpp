/*
 * Reads and writes INI-style profile items by working on the whole file text in memory, using the
 * search and edit helpers of ProfileText and the load, store and lock helpers of ProfileStorage.
 * Each single-item call first offers the request to a hook installed through the global atomics.
 * Per-thread nesting counters make sure a hook's own profile calls go straight to the file. The
 * file path then loads the text, normalises its line ends and searches it; writes edit the text
 * and store it under a ProfileWriteLock, trying again while the lock grants a retry. Lines that
 * make a read stop early are reported through the log and an optional listener, once per distinct
 * note.
 */
#include "Ostravo/Profile.h"

#include "Ostravo/EString.h"
#include "Ostravo/LogError.h"
#include "Ostravo/ProfileEncryption.h"
#include "Ostravo/ProfileInFolder.h"
#include "Ostravo/ProfileStorage.h"
#include "Ostravo/ProfileText.h"
#include "platform/Files.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

// Each call loads the pointer once, so the hook it tests for null is the one it calls, even if
// start-up swaps it meanwhile.
std::atomic<ProfileReadHookFn> ProfileReadHook{nullptr};
std::atomic<ProfileWriteHookFn> ProfileWriteHook{nullptr};

namespace Ostravo {

namespace {

// Nesting of the profile calls on this thread. They only keep a hook's own reads and writes from
// calling the hook again, so they are per thread: a read on one thread never makes another thread's
// read skip its hook.
thread_local int32_t t_readNesting = 0;
// Separate from the read counter: a read made inside a write hook still goes through the read hook
// when no read is under way.
thread_local int32_t t_writeNesting = 0;

// Keeps the counter above zero while a call works on the file, and lowers it again on every return
// path, exceptions included.
class NestingScope
{
  public:
    explicit NestingScope(int32_t &counter) : m_counter(counter) { ++m_counter; }
    ~NestingScope() { --m_counter; }
    NestingScope(const NestingScope &) = delete;
    NestingScope &operator=(const NestingScope &) = delete;

  private:
    int32_t &m_counter;
};

// A null name becomes empty so that log messages can still be built from it.
std::string Text(const char *text)
{
    return text ? text : "";
}

void Log(const std::string &message)
{
    log_error(message.c_str());
}

// Atomic so that SetProfileNoteListener may swap it while reads on other threads are calling it.
std::atomic<ProfileNoteListener> g_noteListener{nullptr};
std::mutex g_notedMutex;
// Every note already logged, guarded by g_notedMutex; it only grows, so a given text is reported
// once per process.
std::unordered_set<std::string> g_noted;

// Says once per process that the line at search.unreadableLine ended the search of the section.
void NoteUnreadableLine(const std::string &text, const ItemSearch &search, const char *section,
                        const char *file)
{
    // Deduplication works on the whole text, so the same line number in another file or section
    // gives a note of its own.
    const std::string note = "Cannot read line " + std::to_string(LineNumberAt(text, search.unreadableLine)) +
                             " of " + file + " (section [" + section + "]): " + search.unreadableWhy +
                             "; the keys after it in that section read as missing.";
    {
        std::lock_guard<std::mutex> lock(g_notedMutex);
        // The lock is released before logging and calling the listener, so a listener that itself
        // reads profiles cannot deadlock on it.
        if (!g_noted.insert(note).second)
            return;
    }
    LogError(__FILE__, __LINE__, note);
    if (ProfileNoteListener listener = g_noteListener.load())
        listener(note);
}

bool ContainsLineBreak(const char *text)
{
    // Either byte is enough: NormalizeLineEnds would turn a lone CR or LF into a line end of its
    // own.
    return std::strpbrk(text, "\r\n") != nullptr;
}

} // namespace

// Four cases. A found item has its value replaced; a section searched to its end gets a new line
// at search.pos; a search stopped by an unreadable line fails; a missing section gets a header and
// the item at the end of the text. The 256-character limit applies only to new items, and
// ReplaceItemValue decides the limit for replacements.
bool SetProfileItemInText(std::string &text, const char *section, const char *item, const char *value,
                          const char *file, std::string &message)
{
    const std::string where = " in section: " + std::string(section) + " in file: " + file;
    size_t sectionPos = FindSection(text, section);
    if (sectionPos != kNoPos) {
        ItemSearch search = FindItem(text, item, sectionPos);
        if (search.found) {
            if (ReplaceItemValue(text, search.pos, value) == ReplaceResult::TooLong) {
                message = "Ostravo::E_WritePrivateProfileString() : Existing value too long to replace: " +
                          std::string(item) + where;
                return false;
            }
        } else if (search.endOfSection) {
            if (std::strlen(value) > 256) {
                message = "Ostravo::E_WritePrivateProfileString() : Value too long for new item: " +
                          std::string(item) + where;
                return false;
            }
            if (!InsertItemLine(text, search.pos, item, value)) {
                // The next header is indented: the new line would land behind its blanks.
                message = "Ostravo::E_WritePrivateProfileString() : Item cannot be inserted before the next "
                          "header: " +
                          std::string(item) + where;
                return false;
            }
        } else {
            message =
                "Ostravo::E_WritePrivateProfileString() : Section header cannot be parsed or section holds "
                "an invalid line: " +
                std::string(section) + " in file: " + file;
            return false;
        }
    } else {
        if (std::strlen(value) > 256) {
            message =
                "Ostravo::E_WritePrivateProfileString() : Value too long for new item: " + std::string(item) +
                where;
            return false;
        }
        AppendSectionHeader(text, section);
        // The result is not checked: the header just appended is the last one, so no indented
        // header can follow the new line.
        InsertItemLine(text, text.size(), item, value);
    }
    return true;
}

namespace {

// The writing half of E_WritePrivateProfileString, run under the file's write lock. Returns false
// with a message when the value cannot be stored.
bool WriteItem(const char *section, const char *item, const char *value, const char *file,
               ProfileWriteLock &lock, std::string &message)
{
    std::string text;
    bool exists = false;
    bool bom = false;
    // bom records whether the file began with a UTF-8 byte-order mark, so that RestoreUtf8Bom can
    // put it back after the edit.
    if (LoadProfileText(file, text, exists, message, &bom) != ProfileRead::Ok)
        return false;
    // Must come before the searches: every position FindSection and FindItem return indexes the
    // normalised text.
    NormalizeLineEnds(text);
    if (!SetProfileItemInText(text, section, item, value, file, message))
        return false;
    // The file keeps the byte-order mark its editor gave it.
    RestoreUtf8Bom(text, bom);
    return StoreProfileText(file, std::move(text), "Ostravo::E_WritePrivateProfileString", message, &lock);
}

} // namespace

bool E_GetPrivateProfileString(const char *section, const char *item, const char *defaultValue, char *buffer,
                               uint32_t size, const char *file)
{
    // Without room for the terminating NUL nothing can be returned.
    if (buffer == nullptr || size == 0)
        return false;
    // Cleared first, so that every later false return leaves an empty string.
    buffer[0] = '\0';

    ProfileReadHookFn hook = ProfileReadHook.load();
    // The hook runs only at the outermost level. The counter is known to be zero here, so it is
    // set and reset directly.
    if (t_readNesting == 0 && hook != nullptr) {
        t_readNesting = 1;
        bool handled = hook(section, item, defaultValue, buffer, size, file);
        t_readNesting = 0;
        if (handled)
            return true;
        // A declining hook may have written part of an answer into the buffer.
        buffer[0] = '\0';
    }
    // From here on, any read nested in this one skips the hook.
    NestingScope nesting(t_readNesting);

    // This check comes before the name checks, so invalid names still get the default when the
    // file is missing. snprintf cuts the default to fit: with size 4 and default "hello", the
    // buffer holds "hel".
    if (file == nullptr || !platform::FileExists(platform::NormalizePath(file))) {
        std::snprintf(buffer, size, "%s", defaultValue ? defaultValue : "");
        return true;
    }
    if (!IsValidSectionName(section)) {
        Log("Ostravo::E_GetPrivateProfileString() : Invalid section name: " + Text(section));
        return false;
    }
    if (!IsValidItemName(item)) {
        Log("Ostravo::E_GetPrivateProfileString() : Invalid item name: " + Text(item));
        return false;
    }
    std::string text;
    std::string message;
    bool exists = false;
    if (LoadProfileText(file, text, exists, message) != ProfileRead::Ok) {
        Log(message);
        return false;
    }
    NormalizeLineEnds(text);

    const std::string where = " in section: " + std::string(section) + " in file: " + file;
    size_t sectionPos = FindSection(text, section);
    if (sectionPos != kNoPos) {
        ItemSearch search = FindItem(text, item, sectionPos);
        if (search.found) {
            size_t length = ValueEnd(text, search.pos) - search.pos;
            // For example, size 8 and the value "abcdefgh" (length 8 > 7) give false, and the
            // buffer stays empty from the clear above.
            if (length > size - 1) {
                char number[24];
                std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(size));
                Log("Ostravo::E_GetPrivateProfileString() : Item: " + std::string(item) + where +
                    " is too large for provided buffer size: " + number);
                return false;
            }
            std::memcpy(buffer, text.data() + search.pos, length);
            buffer[length] = '\0';
            return true;
        }
        // Only a search that did not find the item is explained: the line it stopped at may be
        // why.
        if (search.unreadableLine != kNoPos)
            NoteUnreadableLine(text, search, section, file);
    } else if (size_t unclosed = FindUnclosedSection(text, section); unclosed != kNoPos) {
        ItemSearch search;
        search.unreadableLine = unclosed;
        search.unreadableWhy = "the section's header has no ']', so none of its keys can be found";
        NoteUnreadableLine(text, search, section, file);
    }
    // A missing item in an existing section with a null default fails silently; a missing section
    // with a null default is logged.
    if (sectionPos != kNoPos) {
        if (defaultValue == nullptr)
            return false;
    } else if (defaultValue == nullptr) {
        Log("Ostravo::E_GetPrivateProfileString() : Section not found: " + std::string(section) +
            " in file: " + file);
        return false;
    }
    // The default must fit whole, NUL included: with size 5, "abcd" fits and "abcde" gives false.
    if (std::strlen(defaultValue) + 1 > size) {
        Log("Ostravo::E_GetPrivateProfileString() : Item not found: " + std::string(item) + where +
            " and default value provided is too large.");
        return false;
    }
    std::memcpy(buffer, defaultValue, std::strlen(defaultValue) + 1);
    return true;
}

ProfileNoteListener SetProfileNoteListener(ProfileNoteListener listener)
{
    // Returns the previous listener so that ProfileNoteScope can put it back.
    return g_noteListener.exchange(listener);
}

bool E_WritePrivateProfileString(const char *section, const char *item, const char *value, const char *file)
{
    // Nulls are rejected before the hook is consulted, so a write hook never sees a null argument.
    if (section == nullptr || item == nullptr || value == nullptr || file == nullptr)
        return false;
    ProfileWriteHookFn hook = ProfileWriteHook.load();
    if (t_writeNesting == 0 && hook != nullptr) {
        t_writeNesting = 1;
        bool handled = hook(section, item, value, file);
        t_writeNesting = 0;
        // A hook that returns false lets the write go on to the file.
        if (handled)
            return true;
    }
    NestingScope nesting(t_writeNesting);

    std::string message;
    bool ok = false;
    // Only the first failing check sets the message, and the lock is not taken when any check
    // fails.
    if (!IsValidSectionName(section)) {
        message = "Ostravo::E_WritePrivateProfileString() : Invalid section name: " + std::string(section);
    } else if (!IsValidItemName(item) || std::strchr(item, '[') != nullptr) {
        // A name holding '[' could be written but would never be found again, and its line would end
        // every later search of the section.
        message = "Ostravo::E_WritePrivateProfileString() : Invalid item name: " + std::string(item);
    } else if (ContainsLineBreak(value)) {
        // A line break would turn the rest of the value into lines of their own.
        message = "Ostravo::E_WritePrivateProfileString() : Value holds a line break: " + std::string(item) +
                  " in section: " + section + " in file: " + file;
    } else {
        // Waits up to kProfileWriteLockMs for the lock; on a time-out the lock supplies the
        // message that is logged.
        ProfileWriteLock lock(file, kProfileWriteLockMs, "Ostravo::E_WritePrivateProfileString");
        if (lock.Held()) {
            // A file made by another writer meanwhile is read again and gets the item too.
            do
                ok = WriteItem(section, item, value, file, lock, message);
            while (!ok && lock.TakeRetry());
        } else
            message = lock.TimeoutMessage();
    }
    // Failures without a message text are not logged.
    if (!ok && !message.empty())
        Log(message);
    return ok;
}

bool E_ReadSection(const char *section, std::vector<EString> &lines, const char *file)
{
    if (!IsValidSectionName(section)) {
        Log("Ostravo::E_ReadSection() : Invalid section name: " + Text(section));
        return false;
    }
    if (file == nullptr)
        return false;
    std::string text;
    std::string message;
    bool exists = false;
    ProfileRead read = LoadProfileText(file, text, exists, message);
    // Only a deciphering failure is logged; other load failures and a missing file give false
    // silently.
    if (read == ProfileRead::DecipherFailed)
        Log(message);
    if (read != ProfileRead::Ok || !exists)
        return false;
    NormalizeLineEnds(text);
    size_t sectionPos = FindSection(text, section);
    if (sectionPos == kNoPos)
        return false;
    for (const std::string &line : SectionLines(text, sectionPos)) {
        EString kept(line.c_str());
        // Lines shorter than 3 characters are dropped: "a=" and an empty line are skipped, "a=1"
        // is kept.
        if (kept.GetLength() >= 3)
            lines.push_back(kept);
    }
    return true;
}

namespace {

// What an edit asks for: Keep returns true and leaves the file untouched, Store writes the edited
// text back.
enum class Rewrite
{
    Keep,
    Store
};

// Reads the whole file under its write lock (so a concurrent single-key write is not dropped by the
// rewrite), lets edit change the text and stores the result atomically. Keep leaves the file as it is.
bool RewriteProfileText(const char *file, const char *function,
                        const std::function<Rewrite(std::string &text, bool exists)> &edit)
{
    // The lock is held across the read, the edit and the store. After a failed store the loop
    // reads again and runs edit again, so an edit must depend only on the text it is given.
    ProfileWriteLock lock(file, kProfileWriteLockMs, function);
    if (!lock.Held()) {
        Log(lock.TimeoutMessage());
        return false;
    }
    for (;;) {
        std::string text;
        std::string message;
        bool exists = false;
        bool bom = false;
        ProfileRead read = LoadProfileText(file, text, exists, message, &bom);
        if (read == ProfileRead::DecipherFailed)
            Log(message);
        if (read != ProfileRead::Ok)
            return false;
        NormalizeLineEnds(text);
        if (edit(text, exists) == Rewrite::Keep)
            return true;
        RestoreUtf8Bom(text, bom);
        if (StoreProfileText(file, std::move(text), function, message, &lock))
            return true;
        // A file made by another writer meanwhile: edit what it holds.
        if (lock.TakeRetry())
            continue;
        Log(message);
        return false;
    }
}

} // namespace

bool E_ReplaceSection(const char *section, const std::vector<EString> &lines, const char *file)
{
    if (!IsValidSectionName(section)) {
        Log("Ostravo::E_ReplaceSection() : Invalid section name: " + Text(section));
        return false;
    }
    if (file == nullptr)
        return false;
    // Checked before the lock is taken, so nothing is written when any line is rejected. An empty
    // line is allowed, since its first byte is the NUL.
    for (const EString &line : lines) {
        // A line break, or a line opening with '[', would start a section of its own in the file.
        if (ContainsLineBreak(line.c_str()) || line.c_str()[0] == '[') {
            Log(std::string("Ostravo::E_ReplaceSection() : Line holds a line break or opens a header, in "
                            "section: ") +
                section + " in file: " + file);
            return false;
        }
    }
    return RewriteProfileText(file, "Ostravo::E_ReplaceSection", [&](std::string &text, bool) {
        // Every copy of a repeated section goes, so that the new lines are the ones found afterwards.
        for (size_t sectionPos = FindSection(text, section); sectionPos != kNoPos;
             sectionPos = FindSection(text, section))
            CutSection(text, sectionPos);
        std::vector<std::string> plain;
        plain.reserve(lines.size());
        for (const EString &line : lines)
            plain.emplace_back(line.c_str());
        // The section is appended even when the file did not exist, which creates it.
        AppendSectionWithLines(text, section, plain);
        return Rewrite::Store;
    });
}

bool E_RemoveRedundantSections(const char *file)
{
    if (file == nullptr)
        return false;
    return RewriteProfileText(file, "Ostravo::E_RemoveRedundantSections",
                              [&](std::string &text, bool exists) {
                                  // A missing file is left missing, and the result is true.
                                  if (!exists)
                                      return Rewrite::Keep;
                                  // One pass in file order: the first span of every name stays, later ones
                                  // are left out of the new text. Headers follow the rule the reads use, so a
                                  // kept span is always the one a read finds.
                                  const std::vector<SectionHeaderSpan> spans = ListSectionSpans(text);
                                  // The views point into the names held by spans, which lives
                                  // until the lambda returns.
                                  std::unordered_set<std::string_view> seen;
                                  seen.reserve(spans.size());
                                  std::string kept;
                                  kept.reserve(text.size());
                                  // Text before the first header is kept as it is. With no headers
                                  // at all the whole text is kept, count stays 0 and nothing is
                                  // written.
                                  kept.append(text, 0, spans.empty() ? text.size() : spans.front().start);
                                  unsigned long count = 0;
                                  for (const SectionHeaderSpan &span : spans) {
                                      // Spans without a name are always kept. For [A] x, [B], [A]
                                      // y the result is [A] x and [B], with count 1.
                                      if (span.named && !seen.insert(std::string_view(span.name)).second) {
                                          ++count;
                                          continue;
                                      }
                                      kept.append(text, span.start, span.end - span.start);
                                  }
                                  if (count == 0)
                                      return Rewrite::Keep;
                                  char number[24];
                                  std::snprintf(number, sizeof number, "%lu", count);
                                  Log(std::string("Ostravo::E_RemoveRedundantSections() : ") + number +
                                      " sections will be deleted from file : " + file);
                                  text.swap(kept);
                                  return Rewrite::Store;
                              });
}

} // namespace Ostravo

// An existing [FractionationAnalysisDlg] blocks the copy even when none of its lines is kept,
// because E_ReadSection returns true for any section it finds. A missing file also gives false at
// the first read.
bool MigrateSection(const char *file)
{
    std::vector<EString> lines;
    std::vector<EString> existing;
    if (!Ostravo::E_ReadSection("MigrationAnalysisDlg", lines, file))
        return false;
    if (Ostravo::E_ReadSection("FractionationAnalysisDlg", existing, file))
        return false;
    return Ostravo::E_ReplaceSection("FractionationAnalysisDlg", lines, file);
}
