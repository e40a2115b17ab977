#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace {

void close_quietly(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Forks a child whose standard streams are wired as `options` say and which
// then runs `body`; `body` either replaces the process or returns, and the
// child then exits with status 0.  Feeds `input` to the child and collects
// its output until both of its streams close, then waits for it.
Run_Result run_child(const std::function<void()>& body, std::string_view input, const Run_Options& options)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int from_out = out_pipe[0];
    if (options.stdout_unread)
        close_quietly(from_out);

    // Output still buffered in this process would otherwise be written
    // twice, once by the child.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(options.stdin_fd >= 0 ? options.stdin_fd : in_pipe[0], 0);
        if (!options.stdout_path.empty()) {
            const int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                _exit(126);
            dup2(fd, 1);
        } else {
            dup2(out_pipe[1], 1);
        }
        dup2(err_pipe[1], 2);
        // The child's copies of the parent's ends: a reader left open here
        // would keep a broken pipe from breaking.
        close(in_pipe[1]);
        if (from_out >= 0)
            close(from_out);
        close(err_pipe[0]);
        if (options.address_space_limit != 0) {
            rlimit limit{options.address_space_limit, options.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        body();
        std::cout.flush();
        std::cerr.flush();
        _exit(0);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    int to_child = in_pipe[1];
    int from_err = err_pipe[0];
    fcntl(to_child, F_SETFL, O_NONBLOCK);
    // Writing to a child that stopped reading must not kill the test.
    signal(SIGPIPE, SIG_IGN);

    Run_Result result;
    std::size_t written = 0;
    if (input.empty() || options.stdin_fd >= 0)
        close_quietly(to_child);
    char buffer[65536];
    while (from_out >= 0 || from_err >= 0) {
        pollfd fds[3];
        int count = 0;
        int in_slot = -1, out_slot = -1, err_slot = -1;
        if (to_child >= 0) { in_slot = count; fds[count++] = {to_child, POLLOUT, 0}; }
        if (from_out >= 0) { out_slot = count; fds[count++] = {from_out, POLLIN, 0}; }
        if (from_err >= 0) { err_slot = count; fds[count++] = {from_err, POLLIN, 0}; }
        if (poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (in_slot >= 0 && fds[in_slot].revents != 0) {
            const ssize_t n = write(to_child, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN)
                close_quietly(to_child);
            else if (written == input.size())
                close_quietly(to_child);
        }
        auto drain = [&](int slot, int& fd, std::string& sink) {
            if (slot < 0 || fds[slot].revents == 0)
                return;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0)
                sink.append(buffer, static_cast<std::size_t>(n));
            else
                close_quietly(fd);
        };
        drain(out_slot, from_out, result.out);
        drain(err_slot, from_err, result.err);
    }
    close_quietly(to_child);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

}  // namespace

Run_Result run_program(const std::vector<std::string>& argv, std::string_view input, const Run_Options& options)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return run_child(
        [&] {
            execv(args[0], args.data());
            _exit(127);
        },
        input, options);
}

Run_Result run_in_child(const std::function<void()>& body, std::string_view input, const Run_Options& options)
{
    return run_child(body, input, options);
}
