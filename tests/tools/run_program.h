#pragma once
// Runs a program to its end with the given arguments and extra environment
// variables, and collects its standard output and exit code. Standard error
// is left alone so that sanitizer reports show in the test log.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace testtools {

struct ProgramRun {
    int exit_code = -1;  // -1 when it did not end normally
    std::string out;
};

struct EnvSetting {
    std::string name;
    std::string value;
};

#if !defined(_WIN32)
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<EnvSetting>& env = {},
                              const std::vector<std::string>& unset_env = {}) {
    ProgramRun run;
    std::vector<std::string> env_texts;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string text = *e;
        bool replaced = false;
        for (const auto& s : env) replaced |= text.starts_with(s.name + "=");
        for (const auto& name : unset_env) replaced |= text.starts_with(name + "=");
        if (!replaced) env_texts.push_back(std::move(text));
    }
    for (const auto& s : env) env_texts.push_back(s.name + "=" + s.value);
    std::vector<char*> envp;
    for (auto& t : env_texts) envp.push_back(t.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_texts = {program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_texts) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            run.out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}
#endif

}  // namespace testtools
