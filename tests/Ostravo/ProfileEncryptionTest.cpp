// Profile encryption against rand.bin: loading the random-data file, the enciphered layout, the file
// conversions, transparent reading and writing of enciphered profiles, and the profile log.
#include "Ostravo/MurmurHash3.h"
#include "ProfileTestSupport.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace vantelis::test {
namespace {

class ProfileEncryptionTest : public ProfileFixture
{
  protected:
    // Each test starts with a loaded 64000-byte rand.bin, the smallest size RandomFileSizeBounds
    // shows is accepted. The same bytes are kept in m_pool so the expected ciphertext can be
    // computed independently. If the load fails, the assertion ends setup, so no test runs without
    // a pool.
    void SetUp() override
    {
        ProfileFixture::SetUp();
        m_pool = RandomBytes(64000, 17);
        WriteFileBytes(m_dir.file("rand.bin"), m_pool);
        EString message;
        ASSERT_TRUE(Ostravo::E_LoadRandomFile(m_dir.file("rand.bin").c_str(), message)) << message.c_str();
    }
    void TearDown() override
    {
        // Both names are registered by tests below, so they are unregistered here. Otherwise a
        // later test would write these files enciphered without asking for it.
        UnregisterEncryptedProfile("Users.ini");
        UnregisterEncryptedProfile("enc.ini");
        ProfileFixture::TearDown();
    }

    // The fingerprint and keystream as the file format defines them, worked out here from the pool
    // so that the test pins the layout that existing enciphered files have.
    std::string Fingerprint() const
    {
        // The 32-byte fingerprint comes from two 128-bit hashes of the whole pool. The second hash
        // is seeded with the low 32 bits of first[0], and the four 64-bit words are written least
        // significant byte first. For example, a word 0x0807060504030201 contributes bytes 01 02
        // 03 04 05 06 07 08.
        uint64_t first[2];
        uint64_t second[2];
        MurmurHash3_x64_128(m_pool.data(), m_pool.size(), 0, first);
        MurmurHash3_x64_128(m_pool.data(), m_pool.size(), static_cast<uint32_t>(first[0]), second);
        std::string bytes;
        for (uint64_t word : {first[0], first[1], second[0], second[1]})
            for (int i = 0; i < 8; ++i)
                bytes += static_cast<char>(word >> (8 * i));
        return bytes;
    }
    // The ciphertext is the fingerprint followed by one byte per plain byte, so it is exactly 32
    // bytes longer. Each plain byte is XORed with the pool byte at k, where k is a hash of the
    // current 32-byte state reduced modulo the pool size. With 64000 bytes, k lies in 0..63999.
    std::string Encipher(const std::string &plain) const
    {
        std::string state = Fingerprint();
        std::string out = state;
        // Starting at -1 means the first index, which is never negative, is never bumped.
        long previous = -1;
        for (size_t i = 0; i < plain.size(); ++i) {
            long k = MurmurHash3_x86_32(state.data(), 32, 0) % m_pool.size();
            // An index equal to the previous one moves up by one and wraps around. With a
            // 64000-byte pool, a repeated 63999 becomes 0, and a repeated 5 becomes 6.
            if (k == previous)
                k = (k + 1) % static_cast<long>(m_pool.size());
            out += static_cast<char>(plain[i] ^ m_pool[k]);
            // The state is changed only after it has been hashed. Byte i%32 takes the pool byte
            // just used, so every later index depends on the bytes chosen earlier.
            state[i % 32] = m_pool[k];
            previous = k;
        }
        return out;
    }

    // This is the content written to rand.bin in SetUp. Fingerprint and Encipher derive everything
    // from it.
    std::string m_pool;
};

// Sizes sit one byte on each side of both limits: 63999 is refused, 64000 and 32000000 are
// accepted, and 32000001 is refused. A refusal's text ends with the file's path.
TEST_F(ProfileEncryptionTest, RandomFileSizeBounds)
{
    const struct
    {
        size_t size;
        const char *message; // null: accepted
    } cases[] = {
        {63999, "Ostravo::E_LoadRandomFile() File must be at least 64KB: "},
        {64000, nullptr},
        {32000000, nullptr},
        {32000001, "Ostravo::E_LoadRandomFile() File must less than 32MB: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = m_dir.file("rand" + std::to_string(c.size) + ".bin");
        WriteFileBytes(path, std::string(c.size, '\x5a'));
        // The sentinel shows that an accepted file leaves the message unwritten.
        EString message("untouched");
        EXPECT_EQ(Ostravo::E_LoadRandomFile(path.c_str(), message), c.message == nullptr);
        EXPECT_EQ(std::string(message.c_str()), c.message ? c.message + path : std::string("untouched"));
        // The up-to-32000001-byte files are removed after each case.
        std::filesystem::remove(path);
    }
    EString message;
    const std::string missing = m_dir.file("none.bin");
    // A missing file is refused with its own text, not a size text.
    EXPECT_FALSE(Ostravo::E_LoadRandomFile(missing.c_str(), message));
    EXPECT_EQ(std::string(message.c_str()), "Ostravo::E_LoadRandomFile() File does not exist: " + missing);
}

// After a file is enciphered with the fixture pool, a 100-byte rand.bin is refused. The file still
// reads back as "1", which shows that the refusal did not replace or clear the pool in use.
TEST_F(ProfileEncryptionTest, RefusedRandomFileKeepsThePoolInUse)
{
    const std::string file = m_dir.file("enc.ini");
    WriteFileBytes(file, "[S]\r\na=1\r\n");
    EString message;
    ASSERT_TRUE(Ostravo::E_EncryptFile(file.c_str(), message)) << message.c_str();
    WriteFileBytes(m_dir.file("small.bin"), std::string(100, 'x'));
    EXPECT_FALSE(Ostravo::E_LoadRandomFile(m_dir.file("small.bin").c_str(), message));
    EXPECT_EQ(Read(file, "S", "a"), "1");
}

// The text for a missing rand.bin names the data folder and gives a command that makes one; the
// file that command makes is taken, even in a folder whose name needs quoting.
TEST_F(ProfileEncryptionTest, TheMissingRandomFileTextSaysHowToMakeOneThatLoads)
{
    ASSERT_TRUE(platform::MakeFolder(m_dir.file("it's data")));
    const std::string rand = m_dir.file("it's data/rand.bin");
    const std::string text = Ostravo::RandomFileMissingText(rand);
    // An rfind at position 0 that returns 0 is a starts-with check.
    EXPECT_EQ(text.rfind("Files cannot be encrypted: the key file rand.bin is missing from the data folder " +
                             m_dir.file("it's data") + ".\n",
                         0),
              0u)
        << text;
    // The command runs from "head -c" to the next line end. If there is no line end, find gives
    // npos and substr keeps the rest of the text.
    const size_t start = text.find("head -c");
    ASSERT_NE(start, std::string::npos) << text;
    const std::string command = text.substr(start, text.find('\n', start) - start);
    // The command goes through the shell, so the apostrophe in the folder name must be quoted
    // correctly for the command to exit with 0.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    // The pool is dropped first, so encrypt fails until the newly made file is loaded. This shows
    // that the file the command made is what enables enciphering.
    Ostravo::E_ForgetRandomFile();
    EXPECT_FALSE(Ostravo::E_RandomFileLoaded());
    std::string buffer = "plain";
    EString message;
    EXPECT_FALSE(Ostravo::encrypt(buffer, message));
    ASSERT_TRUE(Ostravo::E_LoadRandomFile(rand.c_str(), message)) << message.c_str();
    EXPECT_TRUE(Ostravo::E_RandomFileLoaded());
    EXPECT_TRUE(Ostravo::encrypt(buffer, message));

    // A rand.bin that is there but was not loaded: the text says so.
    EXPECT_NE(
        Ostravo::RandomFileMissingText(m_dir.file("rand.bin")).find(" was not loaded when Vantelis started"),
        std::string::npos);
}

// The stored bytes must equal the independently computed header and keystream. Any change to the
// hashing, index rule or state update breaks this test.
TEST_F(ProfileEncryptionTest, EncipheredLayout)
{
    const std::string file = m_dir.file("layout.ini");
    const std::string plain = "[Section]\r\nkey=value\r\n";
    WriteFileBytes(file, plain);
    EString message;
    ASSERT_TRUE(Ostravo::E_EncryptFile(file.c_str(), message)) << message.c_str();
    EXPECT_EQ(ReadFileBytes(file), Encipher(plain));
}

TEST_F(ProfileEncryptionTest, FilesRoundTripByteForByte)
{
    // The contents are an empty file, a file with CRLF line ends, one with LF line ends and no
    // final end, and 32 low bytes followed by arbitrary bytes.
    const std::string contents[] = {
        "",
        "[S]\r\na=1\r\n",
        "[S]\na=1\nno final line end",
        // Any bytes behind a plain start (a high byte among the first 32 would mark it enciphered).
        std::string(32, '#') + RandomBytes(5000, 3),
    };
    int n = 0;
    for (const std::string &content : contents) {
        SCOPED_TRACE(n);
        const std::string file = m_dir.file("round" + std::to_string(n++) + ".ini");
        WriteFileBytes(file, content);
        EString message;
        // Starting from true means the EXPECT_FALSE below can only pass if the call set the flag.
        bool enciphered = true;
        // The condition excludes only the last content, which is 5032 bytes and starts with '#'.
        // The other three are all under 32 bytes.
        if (content.size() < 32 || content.compare(0, 4, "[S]\n") == 0) {
            ASSERT_TRUE(Ostravo::E_IsFileEncrypted(file.c_str(), enciphered, message));
            EXPECT_FALSE(enciphered);
        }
        ASSERT_TRUE(Ostravo::E_EncryptFile(file.c_str(), message)) << message.c_str();
        const std::string stored = ReadFileBytes(file);
        // Only the 32-byte header is added, so the empty file becomes exactly the fingerprint.
        EXPECT_EQ(stored.size(), content.size() + 32);
        EXPECT_EQ(stored.substr(0, 32), Fingerprint());
        ASSERT_TRUE(Ostravo::E_IsFileEncrypted(file.c_str(), enciphered, message));
        EXPECT_TRUE(enciphered);
        // Enciphering again changes nothing.
        ASSERT_TRUE(Ostravo::E_EncryptFile(file.c_str(), message));
        EXPECT_EQ(ReadFileBytes(file), stored);

        ASSERT_TRUE(Ostravo::E_DecryptFile(file.c_str(), message)) << message.c_str();
        EXPECT_EQ(ReadFileBytes(file), content);
        // Decrypting a plain file leaves it byte for byte as it was.
        ASSERT_TRUE(Ostravo::E_DecryptFile(file.c_str(), message));
        EXPECT_EQ(ReadFileBytes(file), content);
    }
}

// Detection looks only at the first 32 bytes. A file shorter than the header counts as plain
// whatever its bytes are. 32 low bytes count as plain even if high bytes follow. A high byte such
// as 0x80 inside the first 32 without the fingerprint is an error that still reports the file as
// enciphered.
TEST_F(ProfileEncryptionTest, DetectionLooksAtTheFirst32Bytes)
{
    const struct
    {
        const char *what;
        std::string bytes;
        bool ok;
        bool enciphered;
    } cases[] = {
        {"31 high bytes are plain", std::string(31, '\xff'), true, false},
        {"32 low bytes are plain", std::string(32, 'a') + "\xff\xff", true, false},
        {"a high byte in the first 32 without the fingerprint", std::string(31, 'a') + "\x80", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = m_dir.file("detect.ini");
        WriteFileBytes(file, c.bytes);
        EString message;
        // Each flag starts opposite to the expected value, so each check proves that the call
        // wrote it.
        bool enciphered = !c.enciphered;
        EXPECT_EQ(Ostravo::E_IsFileEncrypted(file.c_str(), enciphered, message), c.ok);
        EXPECT_EQ(enciphered, c.enciphered);
        if (!c.ok) {
            EXPECT_EQ(std::string(message.c_str()),
                      "Ostravo::E_IsFileEncrypted() : encrypted file not compatible with rand.bin: " + file);
        }
    }
    EString message;
    bool enciphered = false;
    const std::string missing = m_dir.file("missing.ini");
    EXPECT_FALSE(Ostravo::E_IsFileEncrypted(missing.c_str(), enciphered, message));
    EXPECT_EQ(std::string(message.c_str()), "Ostravo::E_IsFileEncrypted() : file does not exist: " + missing);
    // Enciphering a missing file fails without creating it.
    EXPECT_FALSE(Ostravo::E_EncryptFile(missing.c_str(), message));
    EXPECT_FALSE(platform::FileExists(missing));
}

TEST_F(ProfileEncryptionTest, AnotherRandomFileCannotReadIt)
{
    const std::string file = m_dir.file("other.ini");
    WriteFileBytes(file, "[S]\r\na=1\r\n");
    EString message;
    ASSERT_TRUE(Ostravo::E_EncryptFile(file.c_str(), message));
    const std::string stored = ReadFileBytes(file);

    // A different pool of the same size gives a different fingerprint, so the file's header no
    // longer matches.
    LoadRandomBin(m_dir, 99, 64000, "other.bin");
    std::string buffer;
    bool enciphered = false;
    EXPECT_FALSE(Ostravo::read_profile_file_to_memory(buffer, file.c_str(), enciphered, message));
    EXPECT_TRUE(enciphered);
    const std::string expected =
        "Ostravo::read_profile_file_to_memory() : encrypted file not compatible with rand.bin: " + file;
    EXPECT_EQ(std::string(message.c_str()), expected);

    bool ok = true;
    // On an incompatible file the read returns an empty string, not the default "d", and clears
    // ok.
    EXPECT_EQ(Read(file, "S", "a", "d", 256, &ok), "");
    EXPECT_FALSE(ok);
    // The incompatibility is written to the log exactly once.
    EXPECT_EQ(LogCount(expected), 1);
    EXPECT_FALSE(Ostravo::E_WritePrivateProfileString("S", "b", "2", file.c_str()));
    EXPECT_FALSE(Ostravo::E_DecryptFile(file.c_str(), message));
    std::vector<EString> lines;
    EXPECT_FALSE(Ostravo::E_ReadSection("S", lines, file.c_str()));
    // None of the refused calls touched the stored bytes.
    EXPECT_EQ(ReadFileBytes(file), stored);
}

TEST_F(ProfileEncryptionTest, BufferErrors)
{
    EString message;
    // A buffer shorter than the 32-byte header gives internal error #2.
    std::string shortBuffer(31, '\x90');
    EXPECT_FALSE(Ostravo::decrypt(shortBuffer, message));
    EXPECT_STREQ(message.c_str(), "Ostravo::decrypt() : internal error #2.");
    // 40 bytes whose first 32 do not match the fingerprint give error #3.
    std::string wrongHeader(40, '\x90');
    EXPECT_FALSE(Ostravo::decrypt(wrongHeader, message));
    EXPECT_STREQ(message.c_str(), "Ostravo::decrypt() : internal error #3.");

    std::string text = "plain text";
    ASSERT_TRUE(Ostravo::encrypt(text, message));
    // Enciphering in memory produces the same layout as enciphering a file.
    EXPECT_EQ(text, Encipher("plain text"));
    ASSERT_TRUE(Ostravo::decrypt(text, message));
    EXPECT_EQ(text, "plain text");
}

TEST_F(ProfileEncryptionTest, RegisteredProfilesAreWrittenEnciphered)
{
    const std::string file = m_dir.file("enc.ini");
    ASSERT_TRUE(RegisterEncryptedProfile("enc.ini"));
    EXPECT_TRUE(IsEncryptedProfile(file.c_str()));
    // Matching is by file name: case counts, and the folder does not, including a path with
    // backslashes.
    EXPECT_FALSE(IsEncryptedProfile(m_dir.file("ENC.ini").c_str())); // names are case-sensitive
    EXPECT_TRUE(IsEncryptedProfile("C:\\data\\enc.ini"));

    ASSERT_TRUE(Ostravo::E_WritePrivateProfileString("S", "a", "1", file.c_str()));
    ASSERT_TRUE(Ostravo::E_WritePrivateProfileString("S", "b", "2", file.c_str()));
    // Each write rewrites the whole file enciphered, with CRLF line ends, in the order the keys
    // were added.
    EXPECT_EQ(ReadFileBytes(file), Encipher("[S]\r\na=1\r\nb=2\r\n"));
    EXPECT_EQ(Read(file, "S", "b"), "2");

    std::vector<EString> lines{EString("x=1")};
    // A section that does not exist yet is added after the existing ones.
    ASSERT_TRUE(Ostravo::E_ReplaceSection("T", lines, file.c_str()));
    EXPECT_EQ(ReadFileBytes(file), Encipher("[S]\r\na=1\r\nb=2\r\n[T]\r\nx=1\r\n"));

    // Once unregistered, the next change writes it plain.
    UnregisterEncryptedProfile("enc.ini");
    EXPECT_FALSE(IsEncryptedProfile(file.c_str()));
    EXPECT_EQ(Read(file, "T", "x"), "1");
    ASSERT_TRUE(Ostravo::E_WritePrivateProfileString("S", "a", "3", file.c_str()));
    EXPECT_EQ(ReadFileBytes(file), "[S]\r\na=3\r\nb=2\r\n[T]\r\nx=1\r\n");
}

TEST_F(ProfileEncryptionTest, RedundantSectionsOfAnEncipheredFile)
{
    const std::string file = m_dir.file("Users.ini");
    WriteFileBytes(file, "[A]\r\na=1\r\n[A]\r\nb=2\r\n");
    EString message;
    ASSERT_TRUE(Ostravo::E_EncryptFile(file.c_str(), message));
    // Registration makes the cleanup write its result enciphered again.
    RegisterEncryptedProfile("Users.ini");
    ASSERT_TRUE(Ostravo::E_RemoveRedundantSections(file.c_str()));
    // Of the two [A] sections, only the first one's lines are kept.
    EXPECT_EQ(ReadFileBytes(file), Encipher("[A]\r\na=1\r\n"));
}

TEST_F(ProfileEncryptionTest, FailedConversionLeavesTheFileAsItWas)
{
    const std::string file = m_dir.file("Users.ini");
    const std::string plain = "[S]\r\na=1\r\n";
    WriteFileBytes(file, plain);
    EString message;
    // The next replace is made to fail at its rename step.
    platform::FailNextReplaceAt(platform::ReplaceFailurePoint::Rename);
    EXPECT_FALSE(Ostravo::E_EncryptFile(file.c_str(), message));
    EXPECT_EQ(std::string(message.c_str()), "Ostravo::E_EncryptFile() : problem writing to file: " + file);
    EXPECT_EQ(ReadFileBytes(file), plain);

    ASSERT_TRUE(Ostravo::E_EncryptFile(file.c_str(), message));
    const std::string stored = ReadFileBytes(file);
    // This time the failure comes at the write step.
    platform::FailNextReplaceAt(platform::ReplaceFailurePoint::Write);
    EXPECT_FALSE(Ostravo::E_DecryptFile(file.c_str(), message));
    EXPECT_EQ(std::string(message.c_str()), "Ostravo::E_DecryptFile() : problem writing to file: " + file);
    EXPECT_EQ(ReadFileBytes(file), stored);
    // Nothing beside the file: no temporary file and no lock file.
    const std::vector<platform::DirEntry> left = platform::ListFolder(m_dir.str(), "*Users*");
    // The pattern matches any name containing Users, so a single entry rules out leftovers.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "Users.ini");
}

TEST_F(ProfileEncryptionTest, ProfileLog)
{
    platform::LocalTime now;
    now.year = 2024;
    now.month = 3;
    now.day = 5;
    now.hour = 14;
    now.minute = 7;
    now.second = 9;
    // A fixed clock makes the timestamps predictable. Each field is zero-padded in the log, so
    // month 3 appears as 03.
    platform::SetFakeClock(now);
    // Including the folder path keeps the message apart from those of other runs.
    const std::string message = "test message " + m_dir.str();
    EXPECT_TRUE(Ostravo::log_error(message.c_str()));
    // The repeated message is recorded only once, even though the call still reports success.
    EXPECT_TRUE(Ostravo::log_error(message.c_str()));
    EXPECT_TRUE(Ostravo::log_error((message + " 2").c_str()));
    platform::ClearFakeClock();
    // Each entry is the time, the function name and the text, separated by tabs and ending in
    // CRLF.
    EXPECT_EQ(Log(), "2024/03/05 14:07:09\tOstravo::log_error()\t" + message +
                         "\r\n"
                         "2024/03/05 14:07:09\tOstravo::log_error()\t" +
                         message + " 2\r\n");

    // An existing log is appended to; a log in a missing folder is refused and the old one stays.
    EString error;
    // Pointing the log at its current file succeeds and keeps appending to it.
    EXPECT_TRUE(Ostravo::E_SetErrorLog(m_log.c_str(), error));
    const std::string bad = m_dir.file("no/such/folder.log");
    EXPECT_FALSE(Ostravo::E_SetErrorLog(bad.c_str(), error));
    EXPECT_EQ(std::string(error.c_str()), "Ostravo::E_SetErrorLog() unable to create file: " + bad);
    // After the refused path, messages still go to m_log.
    EXPECT_TRUE(Ostravo::log_error((message + " 3").c_str()));
    EXPECT_EQ(LogCount(message + " 3"), 1);
}

} // namespace
} // namespace vantelis::test
