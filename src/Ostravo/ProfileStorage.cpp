#include "Ostravo/ProfileStorage.h"

#include "Ostravo/ProfileEncryption.h"
#include "Ostravo/SortedPtrArray.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <sys/stat.h>

namespace Ostravo {

namespace {

using ProfileFileLockOrder = NoCaseNameOrder<ProfileFileLock, &ProfileFileLock::m_fileName>;

// The table and its entries are shared by every thread that writes profiles; entries are never
// removed, so a lock found once stays valid for the whole run.
std::mutex g_lockTableMutex;

SortedPtrArray<ProfileFileLock, ProfileFileLockOrder> &ProfileFileLockTable()
{
    static SortedPtrArray<ProfileFileLock, ProfileFileLockOrder> table(SortedPtrOwnsItems |
                                                                       SortedPtrKeepSorted);
    return table;
}

ProfileFileLock &FindOrAddLock(const std::string &key)
{
    std::lock_guard<std::mutex> guard(g_lockTableMutex);
    auto &table = ProfileFileLockTable();
    if (ProfileFileLock *lock = table.FindByName(key.c_str()))
        return *lock;
    auto *lock = new ProfileFileLock;
    lock->m_fileName.Assign(key.c_str());
    table.Add(lock);
    return *lock;
}

// Whether a failed replace never got as far as creating its temporary file.
bool FailedToOpen(platform::WriteFailure failure)
{
    using platform::WriteFailure;
    return failure == WriteFailure::InvalidPath || failure == WriteFailure::NotARegularFile ||
           failure == WriteFailure::NameTaken || failure == WriteFailure::NotAllowed ||
           failure == WriteFailure::CannotCreate;
}

} // namespace

ProfileFileSemaphore &ProcessWriteLockOf(const std::string &path)
{
    return FindOrAddLock(platform::NormalizePath(path)).m_semaphore;
}

bool ProfileFileSemaphore::Wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t ticket = m_nextTicket++;
    m_queue.push_back(ticket);
    auto myTurn = [&] { return !m_held && m_queue.front() == ticket; };
    if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), myTurn)) {
        m_queue.erase(std::find(m_queue.begin(), m_queue.end(), ticket));
        // The waiter behind this one may be first now.
        m_cv.notify_all();
        return false;
    }
    m_queue.pop_front();
    m_held = true;
    return true;
}

void ProfileFileSemaphore::Release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
    }
    m_cv.notify_all();
}

ProfileWriteLock::ProfileWriteLock(const char *file, uint32_t timeoutMs, const char *function)
    : m_file(file ? file : ""), m_function(function)
{
    // Both separators name the same file, so they share one lock.
    m_path = platform::NormalizePath(m_file);
    ProfileFileLock &lock = FindOrAddLock(m_path);
    // The same time budget covers both locks.
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!lock.m_semaphore.Wait(timeoutMs)) {
        m_message = m_function + " () - timeout waiting for the write lock of " + m_file + ".";
        return;
    }
    if (!LockFile()) {
        lock.m_semaphore.Release();
        return;
    }
    m_lock = &lock;
}

ProfileWriteLock::~ProfileWriteLock()
{
    m_fileLock.Release();
    if (m_lock)
        m_lock->m_semaphore.Release();
}

bool ProfileWriteLock::LockFile()
{
    const auto now = std::chrono::steady_clock::now();
    const uint32_t left =
        now >= m_deadline
            ? 0u
            : static_cast<uint32_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - now).count());
    std::string reason;
    switch (m_fileLock.Acquire(m_path, left, &reason)) {
    case platform::FileLock::Result::Held:
        m_missing = false;
        return true;
    case platform::FileLock::Result::Missing:
        m_missing = true;
        return true;
    case platform::FileLock::Result::TimedOut:
        // Another writer held it for the whole wait (a reader's read lock holds up no writer).
        m_message =
            m_function + " () - timeout waiting for the write lock of " + m_file + ": " + reason + ".";
        return false;
    case platform::FileLock::Result::Unavailable:
        break;
    }
    // Not a regular file, or one this user may not write: no wait would change that.
    m_message = m_function + "() : problem opening file for writing: " + m_file;
    return false;
}

bool ProfileWriteLock::LockAppearedFile(std::string &message)
{
    if (!Held())
        return false;
    if (!LockFile()) {
        message = m_message;
        return false;
    }
    if (m_missing) {
        // The name is taken by something that cannot be opened as a file (a dangling link).
        message = m_function + "() : problem opening file for writing: " + m_file;
        return false;
    }
    m_retry = true;
    return true;
}

bool ProfileWriteLock::TakeRetry()
{
    const bool retry = m_retry;
    m_retry = false;
    return retry;
}

bool TakeUtf8Bom(std::string &text)
{
    if (!StartsWithUtf8Bom(text))
        return false;
    text.erase(0, kUtf8Bom.size());
    return true;
}

void RestoreUtf8Bom(std::string &text, bool bom)
{
    if (bom)
        text.insert(0, kUtf8Bom);
}

ProfileRead LoadProfileText(const char *file, std::string &text, bool &exists, std::string &message,
                            bool *bom)
{
    text.clear();
    if (bom)
        *bom = false;
    exists = platform::FileExists(platform::NormalizePath(file));
    bool enciphered = false;
    if (!ReadProfileFile(text, file, enciphered, message))
        return enciphered ? ProfileRead::DecipherFailed : ProfileRead::ReadFailed;
    if (enciphered && !DecryptBuffer(text, message))
        return ProfileRead::DecipherFailed;
    const bool hadBom = TakeUtf8Bom(text);
    if (bom)
        *bom = hadBom;
    return ProfileRead::Ok;
}

bool LooksUtf16(const std::string &bytes)
{
    if (bytes.size() < 2)
        return false;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))
        return true;
    // Without a mark: the first characters are ASCII ("[", letters), so one byte of each pair is 0.
    if (bytes.size() < 4)
        return false;
    const bool little = byte(0) != 0 && byte(1) == 0 && byte(2) != 0 && byte(3) == 0;
    const bool big = byte(0) == 0 && byte(1) != 0 && byte(2) == 0 && byte(3) != 0;
    return little || big;
}

bool LooksEnciphered(const std::string &text)
{
    return text.size() >= 32 && HeaderTakenForEnciphered(text.data());
}

bool StoreProfileText(const char *file, std::string text, const char *function, std::string &message,
                      ProfileWriteLock *lock)
{
    if (IsEncryptedProfile(file)) {
        if (!EncryptBuffer(text, message))
            return false;
    } else if (LooksEnciphered(text)) {
        message = std::string(function) + "() : plain text would be taken for an encrypted file: " + file;
        return false;
    }
    const std::string path = platform::NormalizePath(file);
    // A dangling link at the name is replaced as before: there is no file to lose.
    struct stat info;
    const bool create = lock != nullptr && lock->FileMissing() &&
                        !(::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode));
    std::string error;
    platform::WriteFailure failure = platform::WriteFailure::None;
    if (create ? platform::AtomicCreate(path, text, &error, &failure)
               : platform::AtomicReplace(path, text, &error, &failure))
        return true;
    if (create && errno == EEXIST) {
        // Another writer made the file meanwhile: its content must not be lost. Once it is locked,
        // the caller applies its change to it.
        if (lock->LockAppearedFile(message))
            message.clear();
        return false;
    }
    message = std::string(function) +
              (FailedToOpen(failure) ? "() : problem opening file for writing: "
                                     : "() : problem writing to file: ") +
              file;
    return false;
}

} // namespace Ostravo
