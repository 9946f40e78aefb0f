#pragma once
// A system call that fails, for the paths that only a failing kernel call reaches: Body runs in a
// child process in which every call of the given number fails with Error (a seccomp filter, which
// cannot be lifted again, hence the child). Body's text comes back to the caller; a child that
// does not get as far as returning one (the filter refused, a crash) gives nullopt.
#include <functional>
#include <optional>
#include <string>

namespace anulex::test {

std::optional<std::string> InChildWhereCallFails(
    long SystemCall, int Error, const std::function<std::string()>& Body);

} // namespace anulex::test
