// SPDX-License-Identifier: MIT
// Starts the stand-in server (standin_server.py) for one test: a child
// process on 127.0.0.1 and a free port, stopped by closing its standard input
// and killed if it does not go within a few seconds.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace test {

class standin {
public:
    explicit standin(std::vector<std::string> args = {})
    {
        int in[2], out[2];
        // Close-on-exec keeps these four ends out of a child. The dup2 actions below give it plain
        // copies as descriptors 0 and 1, which do survive the exec.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> argv = {LCJELLY_PYTHON, LCJELLY_STANDIN, "--exit-with-stdin"};
        argv.insert(argv.end(), args.begin(), args.end());
        // cargv points into the strings of argv, so argv must not change or go away before
        // posix_spawn returns.
        std::vector<char *> cargv;
        for (auto &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent must drop the child's ends before it reads. While it held out[1] itself,
        // fgets would get no end of file from a child that died without printing its port.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        FILE *f = fdopen(out[0], "r");
        char line[128];
        // fgets blocks until the first line, so a port above 0 means the server has announced
        // itself. End of file leaves port_ at 0.
        if (f && fgets(line, sizeof line, f) && sscanf(line, "listening %d", &port_) != 1)
            port_ = 0;
        if (f)
            fclose(f);
    }

    ~standin()
    {
        if (stdin_ >= 0)
            close(stdin_);
        if (pid_ <= 0)
            return;
        // 100 polls of 50 ms give the child about 5 s to leave before SIGKILL.
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

    standin(const standin &) = delete;
    standin &operator=(const standin &) = delete;

    int port() const { return port_; }
    bool up() const { return port_ > 0; }
    std::string base(const char *scheme = "http", const char *host = "127.0.0.1") const
    {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port_);
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

} // namespace test
