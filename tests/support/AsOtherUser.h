#pragma once
// File permissions do not stop root. Tests that need a file or folder that cannot be read or
// written run the guarded part under another user's identity: as root the effective user and
// group become "nobody" (65534) for the guard's lifetime; as any other user nothing changes and the
// mode bits already apply. Active() is false when root could not change identity.
#include <sys/types.h>
#include <unistd.h>

namespace anulex::test {

class TAsOtherUser {
public:
    TAsOtherUser()
    {
        if (::geteuid() != 0) {
            Active_ = true;
            return;
        }
        if (::setegid(65534) != 0)
            return;
        if (::seteuid(65534) != 0) {
            (void)::setegid(0);
            return;
        }
        Switched_ = true;
        Active_ = true;
    }
    ~TAsOtherUser()
    {
        if (Switched_) {
            (void)::seteuid(0);
            (void)::setegid(0);
        }
    }
    TAsOtherUser(const TAsOtherUser&) = delete;
    TAsOtherUser& operator=(const TAsOtherUser&) = delete;
    bool Active() const { return Active_; }
    // Whether the identity was switched: the folders the guarded part uses must then be open to
    // others (the test's temporary folder is made with mode 0700).
    bool Switched() const { return Switched_; }

private:
    bool Active_ = false;
    bool Switched_ = false;
};

} // namespace anulex::test
