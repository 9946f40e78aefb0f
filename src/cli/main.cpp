#include "cli/Cli.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    anulex::TCliOptions options;
    options.ErrIsTerminal = ::isatty(STDERR_FILENO) == 1;
    int status = anulex::runCli(args, std::cout, std::cerr, options);
    std::cout.flush();
    return status;
}
