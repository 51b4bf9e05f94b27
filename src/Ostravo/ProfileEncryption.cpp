/*
 * Reads, writes and converts profile files that are enciphered against a pool of random bytes
 * loaded from rand.bin, and appends to the profile error log. The loaded pool and its 32-byte
 * fingerprint are published as one shared immutable object, so a reader or converter keeps the
 * pool it fetched even if another load replaces it. An enciphered file is the fingerprint followed
 * by the text combined with a keystream drawn from the pool. A header counts as enciphered when
 * one of its first 32 bytes has the top bit set, unless the header is a UTF-8 byte-order mark
 * without the fingerprint. The public functions taking an EString wrap the std::string versions
 * and copy the message only on failure.
 */
#include "Ostravo/ProfileEncryption.h"

#include "Ostravo/LogError.h"

#include "Ostravo/EString.h"
#include "Ostravo/MurmurHash3.h"
#include "Ostravo/ProfileStorage.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/Sync.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>

namespace Ostravo {

namespace {

constexpr size_t kHeaderSize = 32;
constexpr int64_t kMinRandomFileSize = 64000;
// Exclusive bound: 32000000 bytes load, 32000001 are refused, and 64000 is the smallest size
// accepted.
constexpr int64_t kRandomFileSizeLimit = 32000001; // sizes from here on are refused

// rand.bin and its fingerprint. Replaced as a whole, so a thread that is enciphering keeps the
// pool it started with while start-up or a test loads another one.
struct RandomData
{
    std::string pool;
    uint8_t fingerprint[kHeaderSize];
};

// Guards only the pointer swap; the pool itself is never changed after it is published.
std::mutex g_randomMutex;
std::shared_ptr<const RandomData> g_random;

std::shared_ptr<const RandomData> CurrentRandom()
{
    std::lock_guard<std::mutex> lock(g_randomMutex);
    return g_random;
}

void SetRandom(std::shared_ptr<const RandomData> random)
{
    std::lock_guard<std::mutex> lock(g_randomMutex);
    g_random = std::move(random);
}

std::mutex g_setMutex;
std::set<std::string> g_encryptedProfileSet;

std::mutex g_logPathMutex;
std::string g_errorLogPath;
// Every distinct message is logged at most once per run, however often log_error is called with
// it.
std::set<std::string> g_loggedMessageSet; // guarded by the log semaphore

platform::BinarySemaphore &LogSemaphore()
{
    // A function-local static, so it is constructed on its first use.
    static platform::BinarySemaphore semaphore;
    return semaphore;
}

// Fixes the byte order of the fingerprint, so it is the same on hosts of either endianness.
void StoreLittleEndian(uint64_t value, uint8_t *out)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Two 128-bit hashes of the pool make up the 32 bytes; the second is seeded with the low 32 bits
// of the first, so the halves differ. The fingerprint is computed before publication, so no reader
// ever sees a pool without it.
void ComputeFingerprint(RandomData &random)
{
    uint64_t first[2];
    uint64_t second[2];
    MurmurHash3_x64_128(random.pool.data(), random.pool.size(), 0, first);
    MurmurHash3_x64_128(random.pool.data(), random.pool.size(), static_cast<uint32_t>(first[0]), second);
    StoreLittleEndian(first[0], random.fingerprint);
    StoreLittleEndian(first[1], random.fingerprint + 8);
    StoreLittleEndian(second[0], random.fingerprint + 16);
    StoreLittleEndian(second[1], random.fingerprint + 24);
}

// Combines bytes with the keystream that state (32 bytes) starts. The keystream depends only on
// rand.bin, so running it twice restores the bytes.
void ApplyKeystream(const RandomData &random, const uint8_t *start, char *bytes, size_t count)
{
    uint8_t state[kHeaderSize];
    std::memcpy(state, start, kHeaderSize);
    // The pool always holds at least 64000 and fewer than 32000001 bytes, so the cast keeps the
    // size and the modulo never divides by zero.
    const uint32_t poolSize = static_cast<uint32_t>(random.pool.size());
    const uint8_t *pool = reinterpret_cast<const uint8_t *>(random.pool.data());
    bool havePrevious = false;
    uint32_t previous = 0;
    for (size_t i = 0; i < count; ++i) {
        // Each byte's pool index is hashed from the 32-byte state alone. The text never enters the
        // state, so encipher and decipher draw the same keystream from the same start.
        uint32_t k = MurmurHash3_x86_32(state, kHeaderSize, 0) % poolSize;
        // An index is never used twice in a row: with a pool of 64000 bytes, a repeated 63999
        // becomes 0.
        if (havePrevious && k == previous)
            k = (k + 1) % poolSize;
        bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ pool[k]);
        // The state's slots are overwritten in turn with the pool bytes drawn. After 32 bytes the
        // fingerprint is fully replaced.
        state[i % kHeaderSize] = pool[k];
        previous = k;
        havePrevious = true;
    }
}

// Reads exactly 32 bytes, so callers must have checked that the buffer holds at least that many.
bool HasTopBitInHeader(const char *bytes)
{
    for (size_t i = 0; i < kHeaderSize; ++i)
        if (static_cast<uint8_t>(bytes[i]) >= 128)
            return true;
    return false;
}

bool MatchesFingerprint(const char *header)
{
    std::shared_ptr<const RandomData> random = CurrentRandom();
    return random && std::memcmp(header, random->fingerprint, kHeaderSize) == 0;
}

} // namespace

// The caller must supply 32 readable bytes. A UTF-8 byte-order mark alone does not make a header
// enciphered.
bool HeaderTakenForEnciphered(const char *header)
{
    if (!HasTopBitInHeader(header))
        return false;
    // Editors save UTF-8 with a byte-order mark, whose bytes have the top bit set: such a text is
    // plain unless it starts with the fingerprint itself.
    return !StartsWithUtf8Bom(std::string_view(header, kHeaderSize)) || MatchesFingerprint(header);
}

namespace {

std::string Text(const char *text)
{
    return text ? text : "";
}

// Returns -1 on a failed seek or tell. On success it leaves the file positioned at its start,
// ready for a full read.
int64_t OpenFileSize(std::FILE *file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

bool IsFileEncryptedImpl(const char *path, bool &enciphered, std::string &message)
{
    const std::string file = platform::NormalizePath(Text(path));
    if (!platform::FileExists(file)) {
        message = "Ostravo::E_IsFileEncrypted() : file does not exist: " + Text(path);
        return false;
    }
    std::FILE *in = platform::OpenRegularFile(file);
    if (!in) {
        message = "Ostravo::E_IsFileEncrypted() : problem trying to open file for reading: " + Text(path);
        return false;
    }
    char header[kHeaderSize];
    // A short read without a stream error means the file has fewer than 32 bytes; such a file is
    // reported as plain, not as an error.
    size_t got = std::fread(header, 1, kHeaderSize, in);
    bool failed = got < kHeaderSize && std::ferror(in);
    std::fclose(in);
    if (failed) {
        message = "Ostravo::E_IsFileEncrypted() : problem trying to read file: " + Text(path);
        return false;
    }
    // On the mismatch below, enciphered stays true while the call returns false, so callers can
    // tell a foreign key from a read error.
    enciphered = got == kHeaderSize && HeaderTakenForEnciphered(header);
    if (enciphered && !MatchesFingerprint(header)) {
        message = "Ostravo::E_IsFileEncrypted() : encrypted file not compatible with rand.bin: " + Text(path);
        return false;
    }
    return true;
}

// Converts a whole file between plain and enciphered form under its write lock; the new content
// replaces the old atomically, so a failure leaves the file as it was.
bool ConvertFile(const char *path, bool encipher, std::string &message)
{
    const char *function = encipher ? "Ostravo::E_EncryptFile" : "Ostravo::E_DecryptFile";
    // Held for the whole check, read and replacement, so another writer cannot change the file
    // between the read and the replacement.
    ProfileWriteLock lock(Text(path).c_str(), kProfileWriteLockMs, function);
    if (!lock.Held()) {
        message = lock.TimeoutMessage();
        return false;
    }
    bool enciphered = false;
    if (!IsFileEncryptedImpl(path, enciphered, message))
        return false;
    // A file already in the requested form is left untouched and counts as success.
    if (enciphered == encipher)
        return true;
    std::string buffer;
    bool flag = false;
    if (!ReadProfileFile(buffer, path, flag, message))
        return false;
    if (encipher ? !EncryptBuffer(buffer, message) : !DecryptBuffer(buffer, message))
        return false;
    // The result must be taken for what it is when it is read again: an enciphered file whose
    // fingerprint has no byte of 128 or more would look plain, a plain text with such a byte among
    // its first 32 would look enciphered.
    if (encipher != LooksEnciphered(buffer)) {
        message = std::string(function) +
                  (encipher ? "() : problem writing to file: "
                            : "() : plain text would be taken for an encrypted file: ") +
                  Text(path);
        return false;
    }
    std::string error;
    if (!platform::AtomicReplace(platform::NormalizePath(Text(path)), buffer, &error)) {
        message = std::string(function) + "() : problem writing to file: " + Text(path);
        return false;
    }
    return true;
}

bool SetErrorLogImpl(const char *path, std::string &message)
{
    const std::string file = platform::NormalizePath(Text(path));
    bool existed = platform::FileExists(file);
    std::FILE *out = OpenLogFileForAppend(file, "the encrypted-profile log");
    if (!out) {
        message = std::string("Ostravo::E_SetErrorLog") +
                  (existed ? "() unable to open file: " : "() unable to create file: ") + Text(path);
        return false;
    }
    std::fclose(out);
    std::lock_guard<std::mutex> lock(g_logPathMutex);
    g_errorLogPath = file;
    return true;
}

// The missing-file, open and size checks run before any replacement, so their failures keep the
// pool loaded before. Only a failed read or allocation clears it.
bool LoadRandomFileImpl(const char *path, std::string &message)
{
    const std::string file = platform::NormalizePath(Text(path));
    if (!platform::FileExists(file)) {
        message = "Ostravo::E_LoadRandomFile() File does not exist: " + Text(path);
        return false;
    }
    std::FILE *in = platform::OpenRegularFile(file);
    if (!in) {
        message = "Ostravo::E_LoadRandomFile() Can't open file for reading: " + Text(path);
        return false;
    }
    int64_t size = OpenFileSize(in);
    if (size < 0) {
        std::fclose(in);
        message = "Ostravo::E_LoadRandomFile() Problem reading file: " + Text(path);
        return false;
    }
    if (size < kMinRandomFileSize) {
        std::fclose(in);
        message = "Ostravo::E_LoadRandomFile() File must be at least 64KB: " + Text(path);
        return false;
    }
    if (size >= kRandomFileSizeLimit) {
        std::fclose(in);
        message = "Ostravo::E_LoadRandomFile() File must less than 32MB: " + Text(path);
        return false;
    }
    // A new object rather than an edit of the current one, so a thread still enciphering with the
    // old pool is not disturbed.
    auto random = std::make_shared<RandomData>();
    bool complete = false;
    try {
        random->pool.resize(static_cast<size_t>(size));
        complete = std::fread(random->pool.data(), 1, random->pool.size(), in) == random->pool.size();
    } catch (const std::bad_alloc &) {
        complete = false;
    }
    std::fclose(in);
    if (!complete) {
        // The pool is gone; drop the fingerprint with it so nothing is enciphered against nothing.
        SetRandom(nullptr);
        message = "Ostravo::E_LoadRandomFile() Problem reading file: " + Text(path);
        return false;
    }
    ComputeFingerprint(*random);
    SetRandom(std::move(random));
    return true;
}

} // namespace

bool ReadProfileFile(std::string &buffer, const char *path, bool &enciphered, std::string &message)
{
    const std::string file = platform::NormalizePath(Text(path));
    // A missing file gives true and leaves buffer and enciphered as the caller set them.
    if (!platform::FileExists(file))
        return true;
    std::FILE *in = platform::OpenRegularFile(file);
    if (!in) {
        message = "Ostravo::read_profile_file_to_memory() : unable to open file for reading: " + Text(path);
        return false;
    }
    int64_t size = OpenFileSize(in);
    bool complete = size >= 0;
    if (complete) {
        try {
            buffer.resize(static_cast<size_t>(size));
            complete = std::fread(buffer.data(), 1, buffer.size(), in) == buffer.size();
        } catch (const std::bad_alloc &) {
            complete = false;
        }
    }
    std::fclose(in);
    if (!complete) {
        message = "Ostravo::read_profile_file_to_memory() : problem reading file: " + Text(path);
        return false;
    }
    // Files shorter than 32 bytes can never be taken for enciphered.
    enciphered = buffer.size() >= kHeaderSize && HeaderTakenForEnciphered(buffer.data());
    // UTF-16 text (an editor's "Unicode") would read as no settings at all, or, with its byte-order
    // mark, as a file enciphered with another rand.bin: it is named for what it is.
    if (LooksUtf16(buffer) && !(enciphered && MatchesFingerprint(buffer.data()))) {
        enciphered = false;
        message = std::string("Ostravo::read_profile_file_to_memory() : the file ") + kUtf16SettingsText +
                  ": " + Text(path);
        return false;
    }
    // Checked after the UTF-16 test, so a UTF-16 file with a byte-order mark gets the UTF-16
    // message, not the key-mismatch one.
    if (enciphered && !MatchesFingerprint(buffer.data())) {
        message = "Ostravo::read_profile_file_to_memory() : encrypted file not compatible with rand.bin: " +
                  Text(path);
        return false;
    }
    return true;
}

bool DecryptBuffer(std::string &buffer, std::string &message)
{
    std::shared_ptr<const RandomData> random = CurrentRandom();
    if (!random) {
        message = "Ostravo::decrypt() : internal error #1.";
        return false;
    }
    if (buffer.size() < kHeaderSize) {
        message = "Ostravo::decrypt() : internal error #2.";
        return false;
    }
    if (std::memcmp(buffer.data(), random->fingerprint, kHeaderSize) != 0) {
        message = "Ostravo::decrypt() : internal error #3.";
        return false;
    }
    // The header equals the fingerprint, so this starts the keystream from the same state
    // EncryptBuffer used. A buffer of 40 bytes yields 8 deciphered bytes once the header is
    // erased.
    ApplyKeystream(*random, reinterpret_cast<const uint8_t *>(buffer.data()), buffer.data() + kHeaderSize,
                   buffer.size() - kHeaderSize);
    buffer.erase(0, kHeaderSize);
    return true;
}

bool EncryptBuffer(std::string &buffer, std::string &message)
{
    std::shared_ptr<const RandomData> random = CurrentRandom();
    if (!random) {
        message = "Ostravo::encrypt() : internal error #1.";
        return false;
    }
    // The keystream is applied before the header is inserted, so its start points into the
    // fingerprint, not into the buffer. An empty buffer becomes just the 32-byte header.
    ApplyKeystream(*random, random->fingerprint, buffer.data(), buffer.size());
    buffer.insert(0, reinterpret_cast<const char *>(random->fingerprint), kHeaderSize);
    return true;
}

// Leaves message unchanged on success. The other EString wrappers below follow the same pattern.
bool E_LoadRandomFile(const char *path, EString &message)
{
    std::string text;
    bool ok = LoadRandomFileImpl(path, text);
    if (!ok)
        message.Assign(text.c_str());
    return ok;
}

bool E_RandomFileLoaded()
{
    return CurrentRandom() != nullptr;
}

bool EncipheredWithAnotherKey(const std::string &bytes)
{
    // UTF-16 text with a byte-order mark has a top bit too, but names no key.
    return bytes.size() >= kHeaderSize && HeaderTakenForEnciphered(bytes.data()) &&
           !MatchesFingerprint(bytes.data()) && !LooksUtf16(bytes);
}

void E_ForgetRandomFile()
{
    SetRandom(nullptr);
}

std::string RandomFileMissingText(const std::string &randPath)
{
    // The path as one shell word, whatever it holds.
    std::string quoted = "'";
    for (char c : randPath)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    const std::string folder = platform::FolderOf(randPath);
    const std::string make = "    head -c 1000000 /dev/urandom > " + quoted + "\n";
    // The first text is for a key file that is absent. The second is for one that exists but was
    // not loaded, for instance because of its size or a read failure.
    if (!platform::FileExists(platform::NormalizePath(randPath)))
        return "Files cannot be encrypted: the key file rand.bin is missing from the data folder " + folder +
               ".\nAn administrator makes one of random bytes (at least 64000 and fewer than 32000001) "
               "with\n" +
               make +
               "and starts Vantelis again. Keep a copy of it: encrypted files cannot be read without it.";
    return "Files cannot be encrypted: the key file " + randPath +
           " was not loaded when Vantelis started (the error log says why). It must hold at least 64000 and "
           "fewer than 32000001 bytes.\nAn administrator puts back the copy that files were encrypted with, "
           "or, "
           "when no file was, makes a new one with\n" +
           make + "and starts Vantelis again.";
}

bool read_profile_file_to_memory(std::string &buffer, const char *path, bool &enciphered, EString &message)
{
    std::string text;
    bool ok = ReadProfileFile(buffer, path, enciphered, text);
    if (!ok)
        message.Assign(text.c_str());
    return ok;
}

bool decrypt(std::string &buffer, EString &message)
{
    std::string text;
    bool ok = DecryptBuffer(buffer, text);
    if (!ok)
        message.Assign(text.c_str());
    return ok;
}

bool encrypt(std::string &buffer, EString &message)
{
    std::string text;
    bool ok = EncryptBuffer(buffer, text);
    if (!ok)
        message.Assign(text.c_str());
    return ok;
}

bool E_IsFileEncrypted(const char *path, bool &enciphered, EString &message)
{
    std::string text;
    bool ok = IsFileEncryptedImpl(path, enciphered, text);
    if (!ok)
        message.Assign(text.c_str());
    return ok;
}

bool E_EncryptFile(const char *path, EString &message)
{
    std::string text;
    bool ok = ConvertFile(path, true, text);
    if (!ok)
        message.Assign(text.c_str());
    return ok;
}

bool E_DecryptFile(const char *path, EString &message)
{
    std::string text;
    bool ok = ConvertFile(path, false, text);
    if (!ok)
        message.Assign(text.c_str());
    return ok;
}

bool E_SetErrorLog(const char *path, EString &message)
{
    std::string text;
    bool ok = SetErrorLogImpl(path, text);
    if (!ok)
        message.Assign(text.c_str());
    return ok;
}

bool log_error(const char *message)
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_logPathMutex);
        // The path is copied under its mutex, so the file is opened without holding it.
        path = g_errorLogPath;
    }
    if (path.empty())
        return false;
    platform::BinarySemaphore &semaphore = LogSemaphore();
    if (!semaphore.Wait(1000))
        return false;
    const std::string text = Text(message);
    // A message already logged counts as success without touching the file. The semaphore is
    // released on every path out.
    if (!g_loggedMessageSet.insert(text).second) {
        semaphore.Release();
        return true;
    }
    std::FILE *out = OpenLogFileForAppend(path, "the encrypted-profile log");
    if (!out) {
        semaphore.Release();
        return false;
    }
    platform::LocalTime now = platform::Now();
    // The line holds the local time, with a four-digit year and zero-padded two-digit fields, then
    // the routine name and the message, separated by tabs and ended with CR LF.
    std::fprintf(out, "%04u/%02u/%02u %02u:%02u:%02u\t%s()\t%s\r\n", unsigned(now.year), unsigned(now.month),
                 unsigned(now.day), unsigned(now.hour), unsigned(now.minute), unsigned(now.second),
                 "Ostravo::log_error", text.c_str());
    std::fclose(out);
    semaphore.Release();
    return true;
}

} // namespace Ostravo

bool RegisterEncryptedProfile(const char *nameWithExtension)
{
    // Null and empty names are refused. Inserting a name already present changes nothing and still
    // returns true.
    if (nameWithExtension == nullptr || nameWithExtension[0] == '\0')
        return false;
    std::lock_guard<std::mutex> lock(Ostravo::g_setMutex);
    Ostravo::g_encryptedProfileSet.insert(nameWithExtension);
    return true;
}

// A null name, or a name never registered, leaves the set unchanged.
void UnregisterEncryptedProfile(const char *nameWithExtension)
{
    if (nameWithExtension == nullptr)
        return;
    std::lock_guard<std::mutex> lock(Ostravo::g_setMutex);
    Ostravo::g_encryptedProfileSet.erase(nameWithExtension);
}

bool IsEncryptedProfile(const char *path)
{
    EString name;
    // Only the name EString::SplitPath extracts with these arguments is compared, byte for byte,
    // so files with the same name in different folders share one entry.
    if (path == nullptr || !name.SplitPath(path, 0, 1, 1))
        return false;
    std::lock_guard<std::mutex> lock(Ostravo::g_setMutex);
    return Ostravo::g_encryptedProfileSet.count(name.c_str()) != 0;
}
