/*
 * Forks a child whose standard error is the slave side of a pseudo-terminal and whose standard
 * output is a temporary file. The parent drains the master side, reaps the child, then reads the
 * file back. The captured bytes can go to percent_drawings, which checks each candidate with two
 * matchers that advance a shared position.
 */
#include "terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files.h"

Terminal_Run run_on_terminal(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    Terminal_Run run;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return run;
    // Bytes pass unchanged: no "\r\n" for "\n".
    termios mode{};
    if (tcgetattr(slave, &mode) == 0) {
        mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(slave, TCSANOW, &mode);
    }
    const Temp_File out;
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int in = open("/dev/null", O_RDONLY);
        const int to = open(out.path.c_str(), O_WRONLY | O_TRUNC);
        if (in < 0 || to < 0 || dup2(in, 0) < 0 || dup2(to, 1) < 0 || dup2(slave, 2) < 0)
            _exit(127);
        close(master);
        // putenv keeps the pointer itself, so the entries must stay alive until execv has copied
        // them.
        for (const std::string& entry : environment)
            putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent holds its own copy the terminal still has a writer, and the loop below
    // would block instead of ending after the child.
    close(slave);
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)  // EIO once the last writer has closed the terminal
            break;
        run.terminal.append(buffer, static_cast<std::size_t>(got));
    }
    close(master);
    int status = 0;
    // Reaped only after draining: a child with more output than the terminal buffers would block
    // in write and never exit.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.out = out.read();
    return run;
}

namespace {

bool skip_digits(const std::string& s, std::size_t& at)
{
    const std::size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9')
        ++at;
    return at > start;
}

// Moves `at` only past a full match, so it stays within s; compare throws for a position beyond
// the end.
bool skip_text(const std::string& s, std::size_t& at, const std::string& text)
{
    if (s.compare(at, text.size(), text) != 0)
        return false;
    at += text.size();
    return true;
}

}  // namespace

std::vector<Percent_Drawing> percent_drawings(const std::string& terminal, const std::string& text, bool pass)
{
    std::vector<Percent_Drawing> found;
    const std::string head = "\r" + text;
    for (std::size_t at = terminal.find(head); at != std::string::npos; at = terminal.find(head, at + 1)) {
        // For text "ab " and terminal "\rab 42%", p goes from 4 to 6 over the digits and to 7 over
        // the sign, giving [0, 7).
        std::size_t p = at + head.size();
        if (pass && !(skip_text(terminal, p, "pass ") && skip_digits(terminal, p) && skip_text(terminal, p, " of ") &&
                      skip_digits(terminal, p) && skip_text(terminal, p, " ")))
            continue;
        if (skip_digits(terminal, p) && skip_text(terminal, p, "%"))
            found.push_back({at, p});
    }
    return found;
}
