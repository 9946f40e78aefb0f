#include "core/runtime/ReplaceFile.h"

#include "core/runtime/Fault.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace anulex {

namespace {

    thread_local std::function<void(const std::string&)> DiscardObserver;

    // What is added to the target's name to name the new file: this and random letters.
    constexpr std::string_view NewFileInfix = ".partial-";
    constexpr int RandomLetters = 10; // about 60 bits
    constexpr int NameAttempts = 100;

    // Where a save's bytes go.
    struct TPlan {
        enum TWay { NewFile, InPlaceDevice, InPlaceOther } Way = NewFile;
        std::string Name; // the name that the new file replaces, or that is written in place
        bool Replaces = false; // Name is a regular file now, whose mode the new file keeps
        struct stat Old { };
    };

    bool IsDevice(const struct stat& info)
    {
        return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode);
    }

    size_t BaseStart(const std::string& name)
    {
        const size_t slash = name.rfind('/');
        return slash == std::string::npos ? 0 : slash + 1;
    }

    // The name that the chain of links starting at name leads to: the first name on it that is
    // not a link, whether or not it exists.
    std::string EndOfLinks(std::string name)
    {
        for (int hops = 0; hops < 40; ++hops) {
            struct stat info { };
            if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
                return name;
            std::string link(PATH_MAX, '\0');
            const ssize_t length = ::readlink(name.c_str(), link.data(), link.size());
            if (length < 0)
                RaiseIoError(errno);
            if (static_cast<size_t>(length) >= link.size())
                RaiseIoError(ENAMETOOLONG);
            link.resize(static_cast<size_t>(length));
            // A relative link is read from the folder that holds it.
            if (link.empty())
                RaiseIoError(ENOENT);
            name = link.front() == '/' ? link : name.substr(0, BaseStart(name)) + link;
        }
        RaiseIoError(ELOOP);
    }

    TPlan PlanFor(const std::string& target, TLinkRule links)
    {
        TPlan plan;
        plan.Name = target;
        const std::string base = target.substr(BaseStart(target));
        struct stat own { };
        if (base.empty() || base == "." || base == "..") {
            // A folder's name: opening it fails as it always has.
            plan.Way = TPlan::InPlaceOther;
            return plan;
        }
        if (::lstat(target.c_str(), &own) != 0)
            return plan; // a new name; why it cannot be made shows when the file is created
        if (!S_ISLNK(own.st_mode)) {
            if (S_ISREG(own.st_mode)) {
                plan.Replaces = true;
                plan.Old = own;
            } else {
                plan.Way = IsDevice(own) ? TPlan::InPlaceDevice : TPlan::InPlaceOther;
            }
            return plan;
        }
        if (links == TLinkRule::Replace)
            return plan;
        struct stat end { };
        const bool reaches = ::stat(target.c_str(), &end) == 0;
        if (reaches && IsDevice(end)) {
            plan.Way = TPlan::InPlaceDevice;
            return plan;
        }
        if (links == TLinkRule::WriteThroughToDevices)
            return plan;
        if (reaches && !S_ISREG(end.st_mode)) {
            plan.Way = TPlan::InPlaceOther;
            return plan;
        }
        plan.Name = EndOfLinks(target);
        plan.Replaces = reaches;
        plan.Old = end;
        return plan;
    }

    // A name for the new file in the target's folder: the target's name, cut where the whole
    // would pass the folder's limit on names, and ".partial-" with random letters.
    std::string NewFileName(const std::string& target, std::random_device& random)
    {
        static constexpr char Letters[]
            = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        const size_t start = BaseStart(target);
        const std::string folder = target.substr(0, start);
        std::string base = target.substr(start);
        long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
        if (limit <= 0)
            limit = NAME_MAX;
        const size_t suffix = NewFileInfix.size() + RandomLetters;
        if (base.size() + suffix > static_cast<size_t>(limit)) {
            size_t keep
                = static_cast<size_t>(limit) > suffix ? static_cast<size_t>(limit) - suffix : 1;
            // Never cut inside a character of several bytes.
            while (keep > 1 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
                --keep;
            base.resize(keep);
        }
        std::string name = folder + base + std::string(NewFileInfix);
        for (int i = 0; i < RandomLetters; ++i)
            name.push_back(Letters[random() % (sizeof Letters - 1)]);
        return name;
    }

    // Raises the fault that opening the file for writing would give, as the save did when it
    // wrote the file in place: a file that may not be written is not replaced either.
    void CheckWritable(const std::string& name, bool followLinks)
    {
        int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        if (!followLinks)
            flags |= O_NOFOLLOW;
        const int handle = ::open(name.c_str(), flags);
        if (handle < 0)
            RaiseIoError(errno);
        ::close(handle);
    }

    // The replaced file's permission bits, and its owner and group where the system lets this
    // process give them.
    void KeepMode(int handle, const struct stat& old)
    {
        struct stat now { };
        if (::fstat(handle, &now) != 0)
            RaiseIoError(errno);
        if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid)
            && ::fchown(handle, old.st_uid, old.st_gid) != 0)
            (void)::fchown(handle, static_cast<uid_t>(-1), old.st_gid);
        if (::fchmod(handle, old.st_mode & 0777) != 0)
            RaiseIoError(errno);
    }

} // namespace

bool IsDeviceTarget(const std::string& Target, TLinkRule Links)
{
    return PlanFor(Target, Links).Way == TPlan::InPlaceDevice;
}

TReplaceFile::TReplaceFile(const std::string& Target, TLinkRule Links)
{
    const TPlan plan = PlanFor(Target, Links);
    Target_ = plan.Name;
    if (plan.Way != TPlan::NewFile) {
        InPlace_ = true;
        File_.Open(Target_, TByteFile::TMode::Create);
        return;
    }
    if (plan.Replaces)
        CheckWritable(Target_, Links == TLinkRule::Follow);
    std::random_device random;
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const std::string name = NewFileName(Target_, random);
        try {
            File_.Open(name, TByteFile::TMode::CreateNew);
        } catch (const TFault&) {
            // A name that is taken (by a file, or by a link planted there) is passed over.
            struct stat taken { };
            if (::lstat(name.c_str(), &taken) == 0)
                continue;
            throw;
        }
        Written_ = name;
        // A name there now, the file or a link that the rename replaces.
        struct stat there { };
        Replaces_ = ::lstat(Target_.c_str(), &there) == 0;
        if (plan.Replaces) {
            try {
                KeepMode(File_.Handle(), plan.Old);
            } catch (...) {
                // No destructor runs for an object that was never made.
                File_ = TByteFile();
                ::unlink(Written_.c_str());
                throw;
            }
        }
        return;
    }
    RaiseIoError(EEXIST);
}

TReplaceFile::~TReplaceFile()
{
    if (Written_.empty())
        return;
    File_ = TByteFile();
    if (DiscardObserver) {
        try {
            DiscardObserver(Written_);
        } catch (...) {
        }
    }
    ::unlink(Written_.c_str());
}

void TReplaceFile::Commit(TByteFile& Written)
{
    Written.Close();
    if (Written_.empty())
        return;
    if (::rename(Written_.c_str(), Target_.c_str()) != 0)
        RaiseIoError(errno);
    Written_.clear();
}

void SetDiscardObserverForTests(std::function<void(const std::string& Name)> Observer)
{
    DiscardObserver = std::move(Observer);
}

} // namespace anulex
