#pragma once
// A program started in the background with its own environment, killed if
// it still runs when the object goes. Linux only.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testtools {

class ProgramUnderTest {
public:
    // `program` is a full path, `args` follow it; the test's environment is
    // passed on without the variables named in `dropped`, then `extra_env`
    // ("NAME=value") is added.
    ProgramUnderTest(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_env, const std::vector<std::string>& dropped) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool drop = false;
            for (const std::string& name : dropped) drop |= entry.rfind(name + "=", 0) == 0;
            if (!drop) env.push_back(entry);
        }
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> raw_argv, raw_env;
        for (auto& a : argv) raw_argv.push_back(a.data());
        raw_argv.push_back(nullptr);
        for (auto& e : env) raw_env.push_back(e.data());
        raw_env.push_back(nullptr);
        if (posix_spawn(&pid_, raw_argv[0], nullptr, nullptr, raw_argv.data(), raw_env.data()) != 0) pid_ = 0;
    }
    ~ProgramUnderTest() {
        if (pid_ > 0 && !exit_code_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    pid_t pid() const { return pid_; }

    // The exit code once the process has ended within `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exit_code_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return exit_code_;
    }

private:
    pid_t pid_ = 0;
    std::optional<int> exit_code_;
};

}  // namespace testtools
