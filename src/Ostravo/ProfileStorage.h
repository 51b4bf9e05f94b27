#pragma once
// Whole-file storage of profiles, shared by the profile routines and profile encryption: the
// per-file write locks, reading a profile deciphered, and writing it back atomically (enciphered
// when it is registered). Messages are plain strings here; the public routines log them or hand
// them to their callers.
#include "Ostravo/EString.h"
#include "platform/FileLock.h"
#include "platform/Files.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace Ostravo {

// A binary semaphore that serves its waiters in the order they came. Since a time-out fails the
// write, a writer must not be overtaken again and again by others until its wait runs out.
class ProfileFileSemaphore
{
  public:
    // False when it was not obtained within timeoutMs.
    bool Wait(uint32_t timeoutMs);
    void Release();

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    uint64_t m_nextTicket = 0;
    std::deque<uint64_t> m_queue; // tickets of the waiters, in arrival order
};

// One write lock per profile file, kept for the whole run.
struct ProfileFileLock
{
    EString m_fileName; // the key, compared ignoring ASCII case
    ProfileFileSemaphore m_semaphore;
};

// The lock this process's writers of the file at path take first (the file's own lock comes second).
ProfileFileSemaphore &ProcessWriteLockOf(const std::string &path);

// Holds the write lock of one file for its lifetime. Every whole-file rewrite of a profile takes it,
// so that a rewrite never drops a change another thread or another process made meanwhile: first
// the lock of this process, then the lock on the file itself that other processes take too (see
// platform::FileLock). A file that does not exist yet has nothing to lock: it is created without
// replacing a file that appears meanwhile, and when one does, that file is locked and the change
// is made again on what it holds.
class ProfileWriteLock
{
  public:
    // Waits at most timeoutMs for both locks; the message names the function and the file.
    ProfileWriteLock(const char *file, uint32_t timeoutMs, const char *function);
    ~ProfileWriteLock();
    ProfileWriteLock(const ProfileWriteLock &) = delete;
    ProfileWriteLock &operator=(const ProfileWriteLock &) = delete;

    bool Held() const { return m_lock != nullptr; }
    // Why the lock is not held: the wait ran out ("timeout waiting for the write lock of <file>.",
    // with ": another process holds a lock on the file (process <id> <name>)" before the full stop
    // when another process held it), or the file cannot be opened for writing ("problem opening
    // file for writing").
    const std::string &TimeoutMessage() const { return m_message; }

    // True while no file of the name existed when the lock was taken: StoreProfileText then
    // creates it without replacing.
    bool FileMissing() const { return Held() && m_missing; }
    // After the create found the name taken: locks the file that appeared, in the time left. On
    // success TakeRetry() says so once; otherwise message tells why.
    bool LockAppearedFile(std::string &message);
    // True once after LockAppearedFile succeeded: read the file again and apply the change anew.
    bool TakeRetry();

  private:
    // Takes the file lock within the time left; false with m_message filled.
    bool LockFile();

    ProfileFileLock *m_lock = nullptr;
    platform::FileLock m_fileLock;
    std::string m_file;
    std::string m_path;
    std::string m_function;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_missing = false;
    bool m_retry = false;
    std::string m_message;
};

constexpr uint32_t kProfileWriteLockMs = 2000;

// Reads the whole file, as Ostravo::read_profile_file_to_memory and Ostravo::decrypt do.
bool ReadProfileFile(std::string &buffer, const char *path, bool &enciphered, std::string &message);
bool DecryptBuffer(std::string &buffer, std::string &message);
bool EncryptBuffer(std::string &buffer, std::string &message);

// The UTF-8 byte-order mark many editors put in front of a text they save.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
inline bool StartsWithUtf8Bom(std::string_view bytes)
{
    return bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom;
}

// Whether the first 32 bytes of a file make it count as enciphered: a byte of 128 or more among them,
// unless they begin with a UTF-8 byte-order mark and are not the fingerprint of the loaded rand.bin.
bool HeaderTakenForEnciphered(const char *header);

enum class ProfileRead
{
    Ok,            // text holds the plain file (empty for a missing file)
    ReadFailed,    // the file could not be read
    DecipherFailed // enciphered with another rand.bin, or not decipherable
};
// Reads a profile whole and deciphers it when it is stored enciphered. exists tells whether the
// file was there. A UTF-8 byte-order mark in front of the text is taken off, so that the first line
// is read as written; bom (when given) tells whether there was one, for a writer to put it back.
ProfileRead LoadProfileText(const char *file, std::string &text, bool &exists, std::string &message,
                            bool *bom = nullptr);
// Takes a UTF-8 byte-order mark off the front of text; true when there was one.
bool TakeUtf8Bom(std::string &text);
// Puts the mark back in front of text when bom is true.
void RestoreUtf8Bom(std::string &text, bool bom);

// Whether a file's bytes are UTF-16 text (a byte-order mark, or every other byte of the first
// characters 0), which the profile routines, reading 8-bit text, cannot read.
bool LooksUtf16(const std::string &bytes);
// What a message says of such a file, after its name: "is UTF-16 text; settings files are ...".
inline constexpr const char *kUtf16SettingsText =
    "is UTF-16 text; settings files are read as 8-bit text (ANSI or UTF-8)";

// Whether a file holding text would count as enciphered: at least 32 bytes and a byte of 128 or
// more among the first 32 (see HeaderTakenForEnciphered).
bool LooksEnciphered(const std::string &text);

// Enciphers the text when the file is registered for encryption and replaces the file atomically.
// A plain text that would count as enciphered is not written: the file could not be read again.
// Messages: function + "() : problem opening file for writing: ", "() : problem writing to file: " or
// "() : plain text would be taken for an encrypted file: " with the path, or the message of
// enciphering.
// With the file's write lock given, a file that was missing when the lock was taken is created
// without replacing one that appeared meanwhile; that file is then locked and the call fails with
// lock->TakeRetry() true and no message: the caller reads the file again and applies its change.
bool StoreProfileText(const char *file, std::string text, const char *function, std::string &message,
                      ProfileWriteLock *lock = nullptr);

} // namespace Ostravo
