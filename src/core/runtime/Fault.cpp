/*
 * Raises the program's faults and turns whatever went wrong into the text a user reads. Errno
 * values pass through IoErrorText on their way into a TFault; in a catch block, CurrentFaultText
 * and CurrentFaultLimit each rethrow the current exception and sort it by type. LimitAdvice then
 * maps a limit to its advice.
 */
#include "core/runtime/Fault.h"

#include "core/runtime/Messages.h"

#include <cerrno>
#include <exception>
#include <new>

namespace anulex {

void RaiseFault(std::string_view text) { throw TFault(text); }
void RaiseFault(std::string_view text, TLimit limit)
{
    if (limit == TLimit::None)
        throw TFault(text);
    throw TLimitFault(text, limit);
}

std::string IoErrorText(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return std::string(msg::FileNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return std::string(msg::FileAccessDenied);
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
        return std::string(msg::InvalidFilename);
    case EMFILE:
    case ENFILE:
        return std::string(msg::TooManyOpenFiles);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return std::string(msg::DiskFull);
    case ENOMEM:
        return std::string(msg::OutOfMemory);
    default:
        return msg::IoError(err);
    }
}

void RaiseIoError(int err) { throw TFault(IoErrorText(err)); }

std::string CurrentFaultText()
{
    try {
        // With no exception being handled, this bare throw would call std::terminate. The catch
        // for bad_alloc must stand before the one for std::exception, or its library text would be
        // returned instead of "Out of memory".
        throw;
    } catch (const TFault& fault) {
        return fault.what();
    } catch (const std::bad_alloc&) {
        return std::string(msg::OutOfMemory);
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        // Something not derived from std::exception carries no text, so code 0 stands in.
        return msg::IoError(0);
    }
}

} // namespace anulex

namespace anulex {

TLimit CurrentFaultLimit()
{
    try {
        throw;
    } catch (const TLimitFault& fault) {
        return fault.Limit();
    } catch (...) {
        return TLimit::None;
    }
}

std::string_view LimitAdvice(TLimit limit)
{
    switch (limit) {
    case TLimit::SourceStripBytes:
        return msg::LimitSourceStripBytes;
    case TLimit::SourceRowBytes:
        return msg::LimitSourceRowBytes;
    case TLimit::OutputRowBytes:
        return msg::LimitOutputRowBytes;
    case TLimit::PlainPpmStrip:
        return msg::LimitPlainPpmStrip;
    case TLimit::None:
        break;
    }
    return {};
}

} // namespace anulex
