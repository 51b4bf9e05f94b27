/*
 * Adds Dublin Core text properties to the XMP data of images and reads them back, using Exiv2. One
 * process-wide mutex guards every Exiv2 call, and InitializeOnce runs the library's setup under
 * that lock the first time any entry point runs. Add_XMP_MetaData reads the file's bytes itself,
 * changes them in memory through AddToImageBytes and replaces the file whole.
 * Add_XMP_MetaDataToBytes changes bytes the caller holds, and ReadXmpDublinCore lets Exiv2 open
 * the file by path.
 */
#include "devices/XmpMetadata.h"

#include <exiv2/exiv2.hpp>

#include "platform/Files.h"

#include <exception>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex &ExivMutex()
{
    static std::mutex mutex;
    return mutex;
}

void InitializeOnce()
{
    static std::once_flag once;
    // Muting the log and initialising the XMP parser run once per process; every shown caller
    // already holds ExivMutex.
    std::call_once(once, [] {
        // Exiv2 writes its own warnings to standard error; failures reach the callers as texts.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

} // namespace

void InitializeXmpMetadata()
{
    std::lock_guard<std::mutex> lock(ExivMutex());
    InitializeOnce();
}

namespace {

// The properties added to an image held in memory (locked and initialised by the caller); what
// names it in messages is path.
bool AddToImageBytes(std::string &bytes, const std::string &path, const std::vector<EString> &keys,
                     const std::vector<EString> &values, EString &error)
{
    // Takes whatever pointer type ImageFactory::open returns, so image can be declared before the
    // try.
    decltype(Exiv2::ImageFactory::open(std::string())) image;
    try {
        image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.data()),
                                          static_cast<long>(bytes.size()));
    } catch (const std::exception &) {
        image.reset();
    }
    // An exception from open and a null result both give the "Can't open image file" text.
    if (image.get() == nullptr) {
        error.Assign(("Add_XMP_MetaData() - Can't open image file: " + path).c_str());
        return false;
    }
    try {
        image->readMetadata();
        Exiv2::XmpData xmp = image->xmpData();
        // Keys and values pair by index; every caller checks first that both lists have the same
        // length.
        for (size_t i = 0; i < keys.size(); ++i) {
            char key[64];
            // Builds "Xmp.dc.<key>", so "title" becomes "Xmp.dc.title"; snprintf cuts a name
            // longer than the 64-byte buffer.
            std::snprintf(key, sizeof key, "Xmp.dc.%s", keys[i].c_str());
            Exiv2::XmpTextValue value(values[i].c_str());
            xmp.add(Exiv2::XmpKey(key), &value);
        }
        image->setXmpData(xmp);
        image->writeMetadata();
        // After writeMetadata, the image's own io holds the new encoding; it is read whole from
        // offset 0.
        Exiv2::BasicIo &io = image->io();
        if (io.open() != 0 || io.seek(0, Exiv2::BasicIo::beg) != 0)
            throw std::runtime_error("cannot read the written image back");
        const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
        io.close();
        // A short read throws before bytes is touched, so the caller's bytes keep the old image.
        if (written.size_ != static_cast<long>(io.size()))
            throw std::runtime_error("cannot read the written image back");
        bytes.assign(reinterpret_cast<const char *>(written.pData_), static_cast<size_t>(written.size_));
    } catch (const std::exception &e) {
        error.Assign(("Add_XMP_MetaData() - " + path + " : " + e.what()).c_str());
        return false;
    }
    return true;
}

// The bytes of the image at path when it is a regular file of this user's alone (one link), read
// without following a link at its name: another user's file put there is not taken for the image.
bool ReadOwnImage(const std::string &path, std::string &bytes)
{
    const platform::ClosingFd fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    // The checks run in order and the first failing one ends the read; the size to read comes from
    // the fstat of the opened file.
    return fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::geteuid() && info.st_nlink == 1 &&
           platform::ReadAllFrom(fd.get(), bytes, static_cast<size_t>(info.st_size));
}

} // namespace

bool Add_XMP_MetaData(const char *filePath, const std::vector<EString> &keys,
                      const std::vector<EString> &values, EString &error)
{
    // A null path becomes empty, and the read then fails with the "Can't open image file" text.
    const std::string path = filePath ? filePath : "";
    if (keys.size() != values.size()) {
        error.Assign("Add_XMP_MetaData() - the lists of keys and values differ in length.");
        return false;
    }
    std::string bytes;
    if (!ReadOwnImage(path, bytes)) {
        error.Assign(("Add_XMP_MetaData() - Can't open image file: " + path).c_str());
        return false;
    }
    {
        // The lock is held only for the Exiv2 work; reading and replacing the file run outside it.
        std::lock_guard<std::mutex> lock(ExivMutex());
        InitializeOnce();
        if (!AddToImageBytes(bytes, path, keys, values, error))
            return false;
    }
    // Written back as a whole new file: a link put at the name meanwhile is replaced, never written through.
    std::string why;
    if (!platform::ReplaceResultFile(path, bytes, &why)) {
        error.Assign(("Add_XMP_MetaData() - " + path + " : " + why).c_str());
        return false;
    }
    return true;
}

bool Add_XMP_MetaDataToBytes(std::string &bytes, const std::string &path, const std::vector<EString> &keys,
                             const std::vector<EString> &values, EString &error)
{
    if (keys.size() != values.size()) {
        error.Assign("Add_XMP_MetaData() - the lists of keys and values differ in length.");
        return false;
    }
    std::lock_guard<std::mutex> lock(ExivMutex());
    InitializeOnce();
    return AddToImageBytes(bytes, path, keys, values, error);
}

bool ReadXmpDublinCore(const char *filePath, std::vector<std::pair<std::string, std::string>> &properties,
                       std::string &error)
{
    // Cleared first, so after a failure it holds only what was gathered before the exception.
    properties.clear();
    std::lock_guard<std::mutex> lock(ExivMutex());
    InitializeOnce();
    try {
        auto image = Exiv2::ImageFactory::open(filePath ? filePath : "");
        image->readMetadata();
        for (const Exiv2::Xmpdatum &datum : image->xmpData())
            if (datum.groupName() == "dc")
                properties.emplace_back(datum.tagName(), datum.toString());
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
    return true;
}
